// The phone's indicators as the program reaches them: the LCD and key
// backlights, the vibrator and the status LED, each a sysfs attribute of the
// tree. The program's writes to them are reported like every attribute write,
// so a script follows the backlight steps and the LED cycle with
// wait-attr-write.
#include <string>

#include "sim/module.h"
#include "sim/phone.h"

namespace sim {
namespace {

struct Attribute {
  const char* path;
  const char* value;
};

constexpr Attribute kIndicators[] = {
    {"/sys/class/backlight/zelv_backlight/max_brightness", "255\n"},
    {"/sys/class/backlight/zelv_backlight/brightness", "255\n"},
    {"/sys/class/leds/keyboard-backlight/max_brightness", "255\n"},
    {"/sys/class/leds/keyboard-backlight/brightness", "0\n"},
    {"/sys/class/timed_output/vibrator/enable", "0\n"},
    {"/sys/class/leds/red/max_brightness", "255\n"},
    {"/sys/class/leds/red/brightness", "0\n"},
    {"/sys/class/leds/green/max_brightness", "255\n"},
    {"/sys/class/leds/green/brightness", "0\n"},
    {"/sys/class/leds/blue/max_brightness", "255\n"},
    {"/sys/class/leds/blue/brightness", "0\n"},
};

class IndicatorsModule : public Module {
 public:
  void create_tree(Phone& phone) override {
    for (const Attribute& a : kIndicators) phone.write_file(a.path, a.value);
  }
};

const bool registered = register_module(std::make_unique<IndicatorsModule>());

}  // namespace
}  // namespace sim
