// SPDX-License-Identifier: Apache-2.0
//
// The kernel allocator. Every block carries the module tag and source line of the call that
// made it, and belongs to one of three pools whose live counts leak checks read:
//
//   Work    MemAlloc / MemAllocRecord / MemRealloc / MemFree: an operation's own buffers,
//           released before the operation returns.
//   Shared  SharedAlloc / SharedAllocZeroed / SharedRealloc / SharedFree: blocks handed to a
//           bitmap or to the caller (region records).
//   Bitmap  the kernel's pixel stores, palettes and tables.
//
// A test can make the k-th allocation from now fail on the calling thread (every pool counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qimg {

enum class Pool : uint8_t { Work = 0, Shared = 1, Bitmap = 2 };

void* MemAlloc(size_t elementSize, size_t count, int line, const char* file);
void* MemAllocRecord(size_t size, int line, const char* file);
void* MemRealloc(void* pointer, size_t size, int line, const char* file);
void MemFree(void* pointer, int line, const char* file);

void* SharedAlloc(size_t size, int line, const char* file);
void* SharedAllocZeroed(size_t size, int line, const char* file);
void* SharedRealloc(void* pointer, size_t size, int line, const char* file);
void SharedFree(void* pointer, int line, const char* file);

void* BitmapAlloc(size_t size, bool zeroed, int line, const char* file);
void* BitmapRealloc(void* pointer, size_t size, int line, const char* file);
void BitmapFree(void* pointer, int line, const char* file);

void MemSet(void* pointer, int value, size_t size);

// One more allocation attempt; false when the test hook says this one must fail.
bool allocation_permitted();
// The test hook: the k-th allocation attempt from now on this thread fails (0: none), and
// with `onwards` every attempt after it as well, until the hook is set again.
// (KernelFailAllocation(k) is FailAllocations(k, false).)
void FailAllocations(int k, bool onwards);
// True while the kernel itself is calling the C allocator on this thread.
bool in_kernel_allocation();
// Region objects are counted by the region service.
void count_region(int delta);
void count_tracked(int delta);

// Owns a block of the Work pool; frees it on every path.
template <class T>
class WorkBuffer {
public:
    WorkBuffer() = default;
    WorkBuffer(size_t count, int line, const char* file)
        : data_(static_cast<T*>(MemAlloc(sizeof(T), count, line, file))), count_(data_ ? count : 0),
          file_(file) {}
    // Takes over a block of the Work pool.
    static WorkBuffer adopt(T* data, size_t count, const char* file) {
        WorkBuffer b;
        b.data_ = data;
        b.count_ = data ? count : 0;
        b.file_ = file;
        return b;
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    WorkBuffer(WorkBuffer&& other) noexcept { swap(other); }
    WorkBuffer& operator=(WorkBuffer&& other) noexcept {
        WorkBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ~WorkBuffer() {
        if (data_) MemFree(data_, __LINE__, file_);
    }

    explicit operator bool() const { return data_ != nullptr; }
    T* get() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }
    size_t size() const { return count_; }
    T* release() {
        T* p = data_;
        data_ = nullptr;
        count_ = 0;
        return p;
    }

private:
    void swap(WorkBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(count_, other.count_);
        std::swap(file_, other.file_);
    }
    T* data_ = nullptr;
    size_t count_ = 0;
    const char* file_ = "";
};

}  // namespace qimg
