// The result store a menu or an automatic run hands to each test it runs.
//
// The process holds two result images (the board's and the whole phone's),
// 64 four-byte slots each, slot i belonging to test id i; byte 3 of slot 63
// is the image's overall verdict. A store says which image a test's verdict
// goes to: the menus and runs make the store of their kind and pass it down,
// so that nothing below them has to know which menu it was started from.
#pragma once

#include <cstdint>

struct ResultSlot {
  uint8_t kind;     // 1 in the PCBA image, 0 in the whole-phone image
  uint8_t id;       // the test id (equal to the slot index)
  uint8_t counted;  // the slot counts toward the overall verdict only when exactly 1
  uint8_t result;   // RESULT_NOT_TESTED, RESULT_PASS or RESULT_FAIL
};

inline constexpr int kResultSlots = 64;
inline constexpr int kResultImageSize = 256;
inline constexpr int kOverallSlot = 63;  // byte 3 of slot 63 is the overall verdict

struct ResultImage {
  ResultSlot slot[kResultSlots];
};
static_assert(sizeof(ResultSlot) == 4 && sizeof(ResultImage) == kResultImageSize);

// The kinds of store, as the result files' log lines number them: 0
// whole-phone tests, 1 PCBA tests, 2 suggested spot checks (whose verdicts
// go to the whole-phone image and, for the two spot checks, to the board's
// too).
enum { PCBA_PHONE_WHOLE = 0, PCBA_PHONE_PCBA = 1, PCBA_PHONE_SPOT = 2 };

class ResultStore {
 public:
  // A store over two images the caller owns (the process's own images are
  // reached through results::store).
  ResultStore(uint8_t kind, ResultImage& phone, ResultImage& pcba)
      : kind_(kind), phone_(&phone), pcba_(&pcba) {}

  uint8_t kind() const { return kind_; }
  // The image this store's verdicts go to.
  ResultImage& image() const { return kind_ == PCBA_PHONE_PCBA ? *pcba_ : *phone_; }
  // The slot of id in image(); nullptr for ids outside 0..63.
  ResultSlot* slot(int id) const;
  // Stores RESULT_PASS or RESULT_FAIL under id (the telephone and OTG spot
  // checks also in the board's image); any other verdict, and ids outside
  // 0..63, change nothing.
  void save(int id, int verdict) const;

 private:
  uint8_t kind_;
  ResultImage* phone_;
  ResultImage* pcba_;
};
