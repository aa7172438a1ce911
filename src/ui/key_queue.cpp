// The process's key queue: the input thread and test workers append key codes,
// the main thread takes them out in arrival order.
//
// pthreads rather than std::condition_variable: the deadline callers pass is an
// absolute CLOCK_REALTIME timespec, which is exactly what a default-initialised
// pthread condition waits against.
#include <pthread.h>

#include <cerrno>

#include "platform/log.h"
#include "ui/menu.h"

namespace {

pthread_mutex_t key_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t key_queue_cond = PTHREAD_COND_INITIALIZER;
int key_queue[kKeyQueueSize];
int key_queue_len = 0;

// Appends under the mutex; a full queue drops the code.
void push_locked(int code) {
  if (key_queue_len < kKeyQueueSize) {
    key_queue[key_queue_len++] = code;
    pthread_cond_signal(&key_queue_cond);
  }
}

}  // namespace

void queue_key(int code) {
  pthread_mutex_lock(&key_queue_mutex);
  push_locked(code);
  pthread_mutex_unlock(&key_queue_mutex);
}

int wait_key_until(const struct timespec* deadline) {
  pthread_mutex_lock(&key_queue_mutex);
  while (key_queue_len == 0) {
    // No deadline: wait as long as it takes.
    int rc = deadline ? pthread_cond_timedwait(&key_queue_cond, &key_queue_mutex, deadline)
                      : pthread_cond_wait(&key_queue_cond, &key_queue_mutex);
    if (rc != 0 && key_queue_len == 0) {
      // A malformed deadline (EINVAL) would otherwise spin here for ever;
      // callers already loop on a time-out. The failure is logged once the
      // queue is released: no other lock is taken while it is held.
      pthread_mutex_unlock(&key_queue_mutex);
      if (rc != ETIMEDOUT) {
        errno = rc;
        LOGE("mmitest key wait failed" ERRNO_FMT "\n", ERRNO_ARGS);
      }
      return ETIMEDOUT;
    }
    // A wake-up without a key (spurious, or the key was taken by another
    // waiter) waits again against the same deadline.
  }
  int code = key_queue[0];
  for (int i = 1; i < key_queue_len; i++) key_queue[i - 1] = key_queue[i];
  key_queue_len--;
  pthread_mutex_unlock(&key_queue_mutex);
  return code;
}

void clear_key_queue(void) {
  pthread_mutex_lock(&key_queue_mutex);
  key_queue_len = 0;
  pthread_mutex_unlock(&key_queue_mutex);
}

void queue_verdict_key(int n) {
  static constexpr int kVerdictKeys[] = {158, 114, 116};  // back, pass, fail
  if (n < 0 || n > 2) return;
  pthread_mutex_lock(&key_queue_mutex);
  push_locked(kVerdictKeys[n]);
  pthread_mutex_unlock(&key_queue_mutex);
}
