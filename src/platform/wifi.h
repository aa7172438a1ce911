// Wi-Fi control: the driver, the supplicant and its control interface.
//
// The supplicant serves a Unix datagram socket per interface
// (kWifiCtrlDir + "wlan0"). A request is one datagram, its reply one datagram
// back to the sender. A second connection, after "ATTACH" (reply "OK"), receives
// the unsolicited events, each "<N>TEXT" with N the event's priority, possibly
// led by "IFNAME=<interface> ". Requests for one interface are sent as
// "IFNAME=wlan0 COMMAND".
//
// Driver load and unload and the supplicant's start and stop are the board's
// (ft::Platform); the control interface is the same everywhere.
#pragma once

#include <cstddef>

// Where the supplicant's control sockets live (a phone path).
inline constexpr const char* kWifiCtrlDir = "/data/misc/wifi/sockets/";
inline constexpr const char* kWifiInterface = "wlan0";

// 1 when the driver is loaded, else 0.
int is_wifi_driver_loaded();
// 0 or -1.
int wifi_load_driver();
int wifi_unload_driver();
// Starts or stops the supplicant (p2p: with peer-to-peer); 0 or -1.
int wifi_start_supplicant(int p2p);
int wifi_stop_supplicant(int p2p);

// Opens the request connection and the attached event connection; 0, or -1
// when the supplicant does not answer.
int wifi_connect_to_supplicant();
// Closes both connections. A thread waiting in wifi_wait_for_event is woken
// (it gets a terminating event) and has left it before the connection goes.
void wifi_close_supplicant_connection();

// Waits for the next event and copies its text, without the priority and
// interface prefixes, into buf (at most len-1 bytes and a terminator).
// Returns the text's length. A connection that is closed or lost gives
// "CTRL-EVENT-TERMINATING - connection closed", so that a loop waiting for
// the supplicant's end always sees one.
int wifi_wait_for_event(char* buf, size_t len);

// Sends command and waits for its reply (at most *reply_len bytes, not
// terminated; *reply_len is set to the length). 0; -2 when no reply came
// within 10 s, however many events arrived meanwhile; -1 when not connected,
// on a send or receive error, or when the connection is being closed
// (errno ECANCELED: closing ends a waiting request at once).
int wifi_command(const char* command, char* reply, size_t* reply_len);

// The transport under the two above, for one connected control socket fd:
// datagrams already waiting (a reply that came after an earlier request gave
// up) are dropped, command is sent, and the first datagram that is not an
// event ("<N>...", also led by "IFNAME=<interface> ") is the reply. One deadline of timeout_ms for the whole
// wait. cancel_fd (-1: none) turning readable ends the wait (-1, ECANCELED).
// Returns as wifi_command.
int wifi_ctrl_exchange(int fd, const char* command, char* reply, size_t* reply_len, int timeout_ms,
                       int cancel_fd);
// The text of one event datagram (raw, n bytes; nullptr: the connection has
// ended) as wifi_wait_for_event hands it over.
int wifi_event_text(const char* raw, size_t n, char* buf, size_t len);
