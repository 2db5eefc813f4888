#include "core/installer/memory_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "core/process/write_all.h"

namespace corvane {

namespace {

constexpr int kMaxNameTries = 64;

}  // namespace

std::shared_ptr<MemoryLibrary> MemoryLibrary::Load(std::string_view image) {
    // A shared object starts with the ELF magic; anything else is refused before the loader
    // sees it.
    if (image.size() < 64 || image.substr(0, 4) !=
                                 "\x7f"
                                 "ELF") {
        return nullptr;
    }
    int fd = memfd_create("corvane-archiver", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (!WriteAll(fd, image)) {
        close(fd);
        return nullptr;
    }
    // The loader knows a library by the name it was opened under and hands back the one it has
    // for a name it knows. A library that stays resident after dlclose still holds its
    // /proc/self/fd name, so the descriptor moves to a number whose name is unused.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        void* known = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (known == nullptr) {
            break;
        }
        dlclose(known);
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
        close(fd);
        fd = moved;
        if (fd < 0) {
            return nullptr;
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    // RTLD_LOCAL keeps the library's symbols out of the program's namespace; RTLD_NOW finds
    // an unresolved dependency here rather than at the first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<MemoryLibrary>(new MemoryLibrary(fd, handle));
}

void* MemoryLibrary::GetExport(const char* name) const {
    if (name == nullptr || handle_ == nullptr) {
        return nullptr;
    }
    return dlsym(handle_, name);
}

void MemoryLibrary::Free(std::shared_ptr<MemoryLibrary>& library) {
    library.reset();
}

MemoryLibrary::~MemoryLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace corvane
