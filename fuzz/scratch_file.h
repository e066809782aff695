// Where the file-reader targets write each input for the reader to open: in
// memory (/dev/shm) where the system has it, so that a run is not held up by
// the disk, else in /tmp; one file per process.
#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline std::string scratchFile(const char *extension) {
    struct stat status {};
    const bool shm = stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode);
    return std::string(shm ? "/dev/shm" : "/tmp") + "/rastrum-fuzz-" + std::to_string(getpid()) +
           extension;
}
