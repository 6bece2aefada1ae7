/*
 * Counts allocations, locks and I/O calls by defining the C library's functions in the test
 * binary; each one notes the call and passes it on to glibc under another name. The counters and
 * the flag that enables them are thread-local, so a monitor sees only the thread that made it. Its
 * constructor clears the counts and starts the counting, and its destructor stops it. Under
 * AddressSanitizer the interposers are left out and an allocation hook feeds the first counter
 * instead.
 */
#include "RealTimeMonitor.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
    // GCC defines the macro tested above; Clang answers through __has_feature, which needs an #if
    // of its own because a preprocessor without it could not parse the call.
    #define ZELBRIN_UNDER_ASAN 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer)
        #define ZELBRIN_UNDER_ASAN 1
    #endif
#endif

namespace
{
// Plain values with constant initialisers, so that reading them from inside malloc runs no
// constructor.
thread_local bool watching = false;
thread_local std::size_t allocationCount = 0, lockCount = 0, ioCount = 0;

void note (std::size_t& count) noexcept
{
    if (watching)
        ++count;
}
} // namespace

namespace testsupport
{
RealTimeMonitor::RealTimeMonitor()
{
    // Monitors on one thread do not nest: a second one would clear the counts of the first, and
    // the end of either stops the counting for both.
    allocationCount = lockCount = ioCount = 0;
    watching = true;
}

RealTimeMonitor::~RealTimeMonitor() { watching = false; }

// The counts belong to the calling thread and not to the object, so they must be read on the
// thread that made the monitor.
std::size_t RealTimeMonitor::allocations() const { return allocationCount; }
std::size_t RealTimeMonitor::locks() const { return lockCount; }
std::size_t RealTimeMonitor::inputOutput() const { return ioCount; }

bool RealTimeMonitor::watchesLocksAndInputOutput()
{
#if ZELBRIN_UNDER_ASAN
    return false;
#else
    return true;
#endif
}
} // namespace testsupport

#if ! ZELBRIN_UNDER_ASAN

// glibc's own entry points, under names that the interposers below do not
// shadow; the versioned aliases are those glibc keeps for old binaries.
extern "C"
{
    int glibcMutexLock (pthread_mutex_t*);
    int glibcMutexTrylock (pthread_mutex_t*);
    int glibcRwlockRdlock (pthread_rwlock_t*);
    int glibcRwlockWrlock (pthread_rwlock_t*);
    int glibcSemWait (sem_t*);
    FILE* _IO_fopen (const char*, const char*);
    std::size_t _IO_fwrite (const void*, std::size_t, std::size_t, FILE*);
}

// Each line binds a local name to a versioned glibc symbol. GLIBC_2.2.5 is the base version on
// x86-64, which ties this part to that architecture.
__asm__(".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver glibcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver glibcRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver glibcRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");
__asm__(".symver glibcSemWait, sem_wait@GLIBC_2.2.5");

extern "C"
{
    ssize_t __write (int, const void*, std::size_t);
    ssize_t __read (int, void*, std::size_t);
    int __open (const char*, int, ...);

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        note (lockCount);
        return glibcMutexLock (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // An attempt counts even when the mutex is taken and the call fails.
        note (lockCount);
        return glibcMutexTrylock (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        note (lockCount);
        return glibcRwlockRdlock (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        note (lockCount);
        return glibcRwlockWrlock (l);
    }

    int sem_wait (sem_t* s)
    {
        note (lockCount);
        return glibcSemWait (s);
    }

    ssize_t write (int fd, const void* data, std::size_t size)
    {
        note (ioCount);
        return __write (fd, data, size);
    }

    ssize_t read (int fd, void* data, std::size_t size)
    {
        note (ioCount);
        return __read (fd, data, size);
    }

    int open (const char* path, int flags, ...)
    {
        note (ioCount);
        return __open (path, flags, 0644);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        note (ioCount);
        return _IO_fopen (path, mode);
    }

    std::size_t fwrite (const void* data, std::size_t size, std::size_t count, FILE* stream)
    {
        // Counts calls, not bytes, and does so even when the data only reaches the stream's
        // buffer.
        note (ioCount);
        return _IO_fwrite (data, size, count, stream);
    }
}

#endif

#if ZELBRIN_UNDER_ASAN

// AddressSanitizer owns malloc; it calls these hooks on every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
// Must not allocate, since that would come back to this hook.
void onMalloc (const volatile void*, std::size_t) { note (allocationCount); }
// Frees go uncounted, as in the plain build, which does not interpose free.
void onFree (const volatile void*) {}

// Exists for its side effect: the initialiser installs the hooks during static initialisation, and
// nothing reads the value.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

extern "C"
{
    // Since free stays glibc's own, the replacements must hand out memory from glibc's allocator,
    // which these names reach without coming back to the interposers.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        note (allocationCount);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        note (allocationCount);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // Counts once per call, whether the block grows, shrinks or stays in place.
        note (allocationCount);
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        note (allocationCount);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note (allocationCount);
        // Calls glibc directly, because going through the memalign above would count one
        // allocation twice.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        note (allocationCount);
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}

#endif
