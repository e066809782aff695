// temp_files.h - the temporary files viewport makes (a picture being
// written, a copy of an input that is not a regular file), removed when the
// process is interrupted.
#pragma once

namespace viewport {

// Registers path (and its open descriptor, or -1) for removal on an
// interrupt; answers a slot for forgetTemp, or -1 when every slot is taken
// or the path is too long. Only a few files are open at a time.
int rememberTemp(const char *path, int fd);
// The descriptor was closed (or handed on and closed by someone else).
void tempClosed(int slot);
// Removed or renamed: nothing more to do on an interrupt.
void forgetTemp(int slot);

// Removes every remembered file when the process is interrupted (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE), then ends it as the signal would; and
// when it ends through exit without the destructors that would remove them
// (a library giving up, as Xlib does when the display goes).
void installInterruptCleanup();

} // namespace viewport
