// The process's key queue: the input thread and test workers append key codes,
// the main thread takes them out in arrival order.
//
// pthreads rather than std::condition_variable: the deadline callers pass is an
// absolute CLOCK_REALTIME timespec, which is exactly what a default-initialised
// pthread condition waits against.
#include <linux/input-event-codes.h>
#include <pthread.h>

#include <cerrno>

#include "platform/log.h"
#include "platform/platform.h"
#include "ui/menu.h"

namespace {

// A queued code and the verdict channel it was given on (0: a key).
struct QueuedKey {
  int code;
  unsigned channel;
};

pthread_mutex_t key_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t key_queue_cond = PTHREAD_COND_INITIALIZER;
QueuedKey key_queue[kKeyQueueSize];
int key_queue_len = 0;

// The verdict channel of the test screen shown, guarded by the queue's mutex.
// Until the screen's wait has begun (armed), a verdict is held aside: the
// wait's emptying of the queue would drop it.
unsigned channel_open = 0;  // 0: none
unsigned channel_last = 0;
bool channel_armed = false;
int channel_pending = -1;  // a code given before the wait began, or -1
// Whether the platform was told that the main thread waits for a key with
// none queued, and not yet that one came. Both are told under the queue's
// mutex, so that they reach the platform in the order they happened (the
// platform's calls take no lock of ours and log nothing).
bool waiting_told = false;

constexpr int kVerdictKeys[] = {KEY_BACK, KEY_VOLUMEDOWN, KEY_POWER};  // back, pass, fail

// Appends under the mutex; a full queue drops the code.
void push_locked(int code, unsigned channel = 0) {
  if (key_queue_len < kKeyQueueSize) {
    key_queue[key_queue_len++] = {code, channel};
    pthread_cond_signal(&key_queue_cond);
    if (waiting_told) {
      waiting_told = false;
      ft::platform().key_queued();
    }
  }
}

// Removes the queued codes for which drop(entry) holds, keeping the others in order.
template <class Drop>
void remove_locked(Drop&& drop) {
  int kept = 0;
  for (int i = 0; i < key_queue_len; i++) {
    if (!drop(key_queue[i])) key_queue[kept++] = key_queue[i];
  }
  key_queue_len = kept;
}

void give_locked(unsigned channel, int code) {
  if (channel == 0 || channel != channel_open) return;  // the screen it was given for is gone
  if (channel_armed) {
    push_locked(code, channel);
  } else if (channel_pending < 0) {
    channel_pending = code;  // the first verdict decides; later ones before the wait add nothing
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
  if (key_queue_len == 0 && !waiting_told) {
    waiting_told = true;
    ft::platform().key_wait_begun();
  }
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
  int code = key_queue[0].code;
  for (int i = 1; i < key_queue_len; i++) key_queue[i - 1] = key_queue[i];
  key_queue_len--;
  pthread_mutex_unlock(&key_queue_mutex);
  return code;
}

void clear_key_queue(void) {
  pthread_mutex_lock(&key_queue_mutex);
  // Keys are dropped; a verdict already given to the screen's wait stays.
  remove_locked([](const QueuedKey& k) { return k.channel == 0 || k.channel != channel_open; });
  pthread_mutex_unlock(&key_queue_mutex);
}

void queue_verdict_key(int n) {
  if (n < 0 || n > 2) return;
  pthread_mutex_lock(&key_queue_mutex);
  if (channel_open != 0) {
    give_locked(channel_open, kVerdictKeys[n]);
  } else {
    push_locked(kVerdictKeys[n]);
  }
  pthread_mutex_unlock(&key_queue_mutex);
}

unsigned open_verdict_channel(void) {
  pthread_mutex_lock(&key_queue_mutex);
  if (++channel_last == 0) channel_last = 1;
  channel_open = channel_last;
  channel_armed = false;
  channel_pending = -1;
  unsigned channel = channel_open;
  pthread_mutex_unlock(&key_queue_mutex);
  return channel;
}

void give_verdict(unsigned channel, int n) {
  if (n < 0 || n > 2) return;
  pthread_mutex_lock(&key_queue_mutex);
  give_locked(channel, kVerdictKeys[n]);
  pthread_mutex_unlock(&key_queue_mutex);
}

void begin_verdict_wait(void) {
  pthread_mutex_lock(&key_queue_mutex);
  key_queue_len = 0;
  if (channel_open != 0) {
    channel_armed = true;
    if (channel_pending >= 0) push_locked(channel_pending, channel_open);
    channel_pending = -1;
  }
  pthread_mutex_unlock(&key_queue_mutex);
}

bool verdict_wait_begun(unsigned channel) {
  pthread_mutex_lock(&key_queue_mutex);
  bool begun = channel != 0 && channel == channel_open && channel_armed;
  pthread_mutex_unlock(&key_queue_mutex);
  return begun;
}

void close_verdict_channel(unsigned channel) {
  pthread_mutex_lock(&key_queue_mutex);
  if (channel != 0 && channel == channel_open) {
    remove_locked([channel](const QueuedKey& k) { return k.channel == channel; });
    channel_open = 0;
    channel_armed = false;
    channel_pending = -1;
  }
  pthread_mutex_unlock(&key_queue_mutex);
}
