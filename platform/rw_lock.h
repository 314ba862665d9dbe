// A reader/writer lock that lets a waiting writer in ahead of new readers.
//
// Searches hold the index lock shared for a whole walk and may follow each
// other back to back; with a reader-preferring lock (the default here) a
// journal batch or an install waiting for exclusive access could wait for
// ever. Usable with std::unique_lock and std::shared_lock.
//
// Threading: that is its job. Not recursive: a thread must not take it twice.
#pragma once

namespace sorvanta::platform {

class RwLock {
public:
    RwLock();
    ~RwLock();
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    alignas(8) unsigned char storage_[64];
};

}  // namespace sorvanta::platform
