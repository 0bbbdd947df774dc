//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * Holding the system semaphore for the length of a scope: acquired by the
 * constructor, released once by release() or the destructor.
 *
 * The semaphore has count 1 and is not re-entrant: a thread that already
 * holds it (a slot run directly by a notification sent under it, a
 * thumbnailer answering from inside its call) would wait for itself for ever.
 * Such a nested acquisition is refused instead: acquired() is false and the
 * caller must change nothing.
 *
 * Take the semaphore before the store lock, never while holding it.
 */
#ifndef FACEHUB_SEMAPHOREHOLD_H
#define FACEHUB_SEMAPHOREHOLD_H

#include "facehub/facehub_export.h"

class QSystemSemaphore;

class SemaphoreHold
{
public:
    explicit SemaphoreHold(QSystemSemaphore* semaphore);
    ~SemaphoreHold();
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

    // False when the semaphore is missing, the acquisition failed, or this
    // thread already held it.
    bool acquired() const { return held; }
    // Releases now (once); later calls and the destructor do nothing.
    void release();

    // True while the calling thread holds the semaphore through a SemaphoreHold.
    static bool heldByThisThread();

private:
    QSystemSemaphore* semaphore;
    bool held;
};

#endif
