// Logging: every line goes to the Android log under the tag "FACTORY".
//
// Message texts are written without their leading "%s: ": the macros add the
// calling function's own name. Error lines end with ERRNO_FMT, filled by
// ERRNO_ARGS (errno, its text and the source line of the log call):
//
//   LOGD("mmitest chosen_item = %d\n", item);
//   LOGE("open readback channel %d faild" ERRNO_FMT "\n", n, ERRNO_ARGS);
#pragma once

#include <android/log.h>

#include <cerrno>
#include <cstring>

#define FT_LOG_TAG "FACTORY"

#define FT_LOG(prio, name, fmt, ...) \
  __android_log_print(prio, FT_LOG_TAG, "%s: " fmt, name __VA_OPT__(, ) __VA_ARGS__)

// Progress (debug), failures (error) and the rare info line.
#define LOGD(fmt, ...) FT_LOG(ANDROID_LOG_DEBUG, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOGE(fmt, ...) FT_LOG(ANDROID_LOG_ERROR, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOGI(fmt, ...) FT_LOG(ANDROID_LOG_INFO, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// For a step that logs under a name other than its C++ function's.
#define LOGD_AS(name, fmt, ...) FT_LOG(ANDROID_LOG_DEBUG, name, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOGE_AS(name, fmt, ...) FT_LOG(ANDROID_LOG_ERROR, name, fmt __VA_OPT__(, ) __VA_ARGS__)

#define ERRNO_FMT "[%d][%s][%d]"
#define ERRNO_ARGS errno, strerror(errno), __LINE__
