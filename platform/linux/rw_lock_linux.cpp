/*
 * A reader-writer lock made of a pthread rwlock that lives inside the object's own storage_ bytes,
 * so its address must stay put while the lock is in use.
 */
#include "platform/rw_lock.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

namespace sorvanta::platform {

namespace {

pthread_rwlock_t* native(unsigned char* storage) { return reinterpret_cast<pthread_rwlock_t*>(storage); }

}  // namespace

static_assert(sizeof(pthread_rwlock_t) <= 64);

RwLock::RwLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    // Waiting writers go before new readers, so steady reading cannot starve them. A thread must
    // not take the shared lock twice: with a writer waiting in between, it would deadlock.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    auto* rw = new (storage_) pthread_rwlock_t;
    if (pthread_rwlock_init(rw, &attributes) != 0) std::abort();
    pthread_rwlockattr_destroy(&attributes);
}

RwLock::~RwLock() { pthread_rwlock_destroy(native(storage_)); }

void RwLock::lock() { pthread_rwlock_wrlock(native(storage_)); }
bool RwLock::try_lock() { return pthread_rwlock_trywrlock(native(storage_)) == 0; }
void RwLock::unlock() { pthread_rwlock_unlock(native(storage_)); }
void RwLock::lock_shared() { pthread_rwlock_rdlock(native(storage_)); }
bool RwLock::try_lock_shared() { return pthread_rwlock_tryrdlock(native(storage_)) == 0; }
void RwLock::unlock_shared() { pthread_rwlock_unlock(native(storage_)); }

}  // namespace sorvanta::platform
