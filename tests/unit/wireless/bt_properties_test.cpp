// Device-found reports into device records: the address text and the name.
#include <gtest/gtest.h>

#include <string>

#include "items/wireless/bt_test.h"

namespace {

TEST(BtAddress, UppercaseWithColons) {
  const uint8_t addr[6] = {0x00, 0x1a, 0x7d, 0xda, 0x71, 0xff};
  char text[18];
  // The fill leaves no zero byte in the buffer, so the comparison passes only if bt_format_address
  // ends the text itself: 17 characters and the terminator take all 18 bytes.
  memset(text, 'x', sizeof text);
  bt_format_address(addr, text);
  EXPECT_STREQ(text, "00:1A:7D:DA:71:FF");
}

TEST(BtDeviceFromProperties, NameAndAddress) {
  uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
  std::string name = "Bench";
  int scan_mode = 2;
  bt_property_t props[] = {{7, sizeof scan_mode, &scan_mode},  // other types are ignored
                           {1, static_cast<int>(name.size()), name.data()},
                           {2, 6, addr}};
  BtDevice d;
  bt_device_from_properties(3, props, &d);
  EXPECT_STREQ(d.name, "Bench");
  EXPECT_STREQ(d.addr_str, "01:02:03:04:05:06");
  EXPECT_EQ(memcmp(d.addr, addr, 6), 0);
}

TEST(BtDeviceFromProperties, NameCutAt248Bytes) {
  uint8_t addr[6] = {};
  // The lengths sit on both sides of the limit: 247 and 248 are kept whole, 249 and 300 come out
  // as 248. Since strlen must stop there, the name needs a terminator after its 248th byte.
  for (size_t len : {247u, 248u, 249u, 300u}) {
    SCOPED_TRACE(len);
    std::string name(len, 'n');
    // The address comes before the name here, the reverse of the test above, so the result must
    // not depend on property order.
    bt_property_t props[] = {{2, 6, addr}, {1, static_cast<int>(len), name.data()}};
    BtDevice d;
    bt_device_from_properties(2, props, &d);
    EXPECT_EQ(strlen(d.name), len < 248 ? len : 248u);
  }
}

TEST(BtDeviceFromProperties, MissingPropertiesStayEmpty) {
  std::string name = "OnlyName";
  bt_property_t props[] = {{1, static_cast<int>(name.size()), name.data()}};
  BtDevice d;
  bt_device_from_properties(1, props, &d);
  EXPECT_STREQ(d.addr_str, "");
  const uint8_t zero[6] = {};
  EXPECT_EQ(memcmp(d.addr, zero, 6), 0);

  uint8_t addr[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01};
  bt_property_t only_addr[] = {{2, 6, addr}};
  // The record is reused on purpose: it still holds "OnlyName" from the first call, so the empty
  // name below shows that a call clears what its report lacks.
  bt_device_from_properties(1, only_addr, &d);
  EXPECT_STREQ(d.name, "");
  EXPECT_STREQ(d.addr_str, "AA:BB:CC:DD:EE:01");
}

}  // namespace
