#pragma once

#include "platform/SafeFile.h"

#include <cerrno>
#include <memory>

namespace vorlin::test {

// While alive, every safe file write (settings files among them) finds the disk full.
class ScopedFullDisk {
public:
    ScopedFullDisk() : previous_(platform::setFileWriter(std::make_shared<Full>())) {}
    ~ScopedFullDisk() { platform::setFileWriter(previous_); }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

private:
    class Full : public platform::FileWriter {
    public:
        ssize_t write(int, const void*, std::size_t) override {
            errno = ENOSPC;
            return -1;
        }
    };
    std::shared_ptr<platform::FileWriter> previous_;
};

} // namespace vorlin::test
