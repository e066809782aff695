// main.cpp - viewport, the reference host of the rastrum driver and the
// cycle and facetry plug-ins.
#include "commands.h"
#include "options.h"
#include "temp_files.h"

#include <cstdio>
#include <string>
#include <vector>

#ifndef VIEWPORT_VERSION
#define VIEWPORT_VERSION "0"
#endif

int main(int argc, char **argv) {
    using namespace viewport;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl;
    std::string error;
    if (!parseCommandLine(args, cl, error)) {
        std::string topic =
            !args.empty() && (args[0] == "render" || args[0] == "inspect" || args[0] == "view")
                ? " " + args[0]
                : "";
        std::fprintf(stderr, "viewport: %s (see 'viewport%s --help')\n", error.c_str(),
                     topic.c_str());
        return kExitUsage;
    }
    // Temporary files (a picture being written, a copy of an input) go when
    // the process is interrupted.
    installInterruptCleanup();
    switch (cl.command) {
    case Command::Help:
        std::fputs(helpText(cl.helpTopic), stdout);
        return kExitOk;
    case Command::Version:
        std::puts("viewport " VIEWPORT_VERSION);
        return kExitOk;
    case Command::Render:
        return runRender(cl.render);
    case Command::Inspect:
        return runInspect(cl.inspect);
    case Command::View:
#if defined(_WIN32)
        std::fputs("viewport: view shows scenes on an X display, which the Windows build has not\n",
                   stderr);
        return kExitFailure;
#else
        return runView(cl.render);
#endif
    }
    return kExitUsage;
}
