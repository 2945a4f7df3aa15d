// An owned C file stream for the readers and writers of the framework and
// the set-up: closed when it goes out of scope, or explicitly with a check.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes the file; false when that fails.
inline bool CloseChecked(FileHandle& file) { return std::fclose(file.release()) == 0; }
