// The audio tests, judged by the operator: the main and auxiliary microphone
// loops through the modem (ids 9 and 10), the earpiece playing a sample
// through the audio service (id 12), and the headset with its plug switch,
// key and microphone loop (id 13).
#pragma once

struct TestContext;

#include <cstddef>

inline constexpr const char* kAudioControlPipe = "/dev/pipe/mmi.audio.ctrl";
inline constexpr const char* kHeadsetSwitch = "/sys/class/switch/h2w/state";
inline constexpr const char* kHeadsetKeyboard = "headset-keyboard";
inline constexpr const char* kEarpieceSample = "/system/media/engtest_sample.pcm";

// Modem loop commands on AT channel 1: "AT+SPVLOOP=en,mode,vol,type,format,
// delay" (a volume above 9 is sent as 9) and the output/input device switch
// "AT+SPVLOOP=4,,,,,,out,in".
int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay);
int at_cmd_change_outindevice(int outdevice, int indevice);
// The text of the loop command as sent (the buffer holds at least 89 bytes).
void format_audio_loop(char* out, size_t size, int en, int mode, int vol, int type, int format, int delay);

// Writes one message to the audio service's control pipe: -1 without data or
// when the pipe does not open (no reader), else the bytes written (or, when
// none were, the last write's result).
int SendAudioTestCmd(const unsigned char* data, int length);

int test_loop_main_start(const TestContext& ctx);
int test_loop_aux_start(const TestContext& ctx);
int test_receiver_start(const TestContext& ctx);
int test_headset_start(const TestContext& ctx);
