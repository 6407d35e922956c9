/*
 * Pins the exact bytes behind the device id: how disk texts are decoded, which adapter supplies
 * the MAC, how the hashed text is put together and what is read from sysfs. These tests work on
 * hand-built buffers, lists and temporary folders, so the machine's own hardware has no effect on
 * them. The last test alone asks for the real machine's id, and compares a forked child's answer
 * with the parent's in its hex and raw forms.
 */
#include "src/device_id/machine_guid.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/base/md5.h"
#include "testing/support/temp_folder.h"

namespace base {
namespace guid {
namespace {

// The zeros after the text end it. The caller must keep |offset| plus the text's length within
// 2048, since memcpy checks nothing.
std::vector<uint8_t> Descriptor(long offset, const std::string& text) {
  std::vector<uint8_t> bytes(2048, 0);
  memcpy(bytes.data() + offset, text.data(), text.size());
  return bytes;
}

// The digits 3132333435 decode to 12345; swapping turns the pairs 12 and 34 into 21 and 43 and
// loses the unpaired 5, which gives 2143. Offset 0 means no text, even with ABC stored there, and
// 2048 is the first offset outside the buffer.
TEST(DeviceId, DescriptorStrings) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    long offset;
    bool swap;
    std::string text;
  } cases[] = {
      {"hex-coded five characters", Descriptor(100, "3132333435"), 100, false, "12345"},
      {"swap drops the fifth", Descriptor(100, "3132333435"), 100, true, "2143"},
      {"plain text", Descriptor(64, "  WD-WX1234  "), 64, false, "WD-WX1234"},
      {"offset zero", Descriptor(0, "ABC"), 0, false, ""},
      {"offset past the end", Descriptor(10, "ABC"), 4096, false, ""},
      {"offset at the end", Descriptor(10, "ABC"), 2048, false, ""},
      {"bytes from 0x80 up", Descriptor(20, "\x81\x82"), 20, false, ""},
      {"hex decoding to 0x80 falls back to the text", Descriptor(20, "8041"), 20, false, "8041"},
      // White space reads as hex zeros, so a blank serial is empty.
      {"white space only", Descriptor(20, "    "), 20, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, DescriptorString(c.bytes.data(), c.bytes.size(), c.offset, c.swap))
        << c.label;
  // A text running to the end of the answer without a NUL stays inside it.
  std::vector<uint8_t> unterminated(16, 'A');
  // Six bytes are left from offset 10. They are also hex digits, but decode to 0xAA, so the plain
  // text is returned as for 8041 above.
  EXPECT_EQ("AAAAAA", DescriptorString(unterminated.data(), unterminated.size(), 10, false));
}

TEST(DeviceId, AtaStringSwapsWordBytes) {
  uint8_t identify[512] = {0};
  const char serial[] = "1SAB2C  ";  // words 10-13, bytes swapped per word
  // Word 10 starts at byte 20. The pairs 1S, AB and 2C become S1, BA and C2, and word 13 is blank
  // and trimmed. Word 300 would start at byte 600, beyond the 512.
  memcpy(identify + 20, serial, 8);
  EXPECT_EQ("S1BAC2", AtaString(identify, sizeof(identify), 10, 13));
  EXPECT_EQ("", AtaString(identify, sizeof(identify), 300, 310));
}

AdapterInfo Adapter(const MacAddress& mac, int type, int rank) {
  AdapterInfo adapter;
  adapter.mac = mac;
  adapter.type = type;
  adapter.rank = rank;
  return adapter;
}

// The second adapter replaces the first only in the first case: it is Ethernet and rank 0 is below
// 3. In the second case rank 1 is below 2, but the type is wireless; in the third the type is
// right, but rank 2 is not below 1.
TEST(DeviceId, AdapterRanking) {
  MacAddress virtual_mac = {2, 0, 0, 0, 0, 1}, pci = {0, 0x1b, 0x21, 1, 2, 3},
             wifi = {0, 0x1c, 0, 0, 0, 9}, other = {0, 0x50, 0, 0, 0, 7};
  struct Case {
    const char* label;
    std::vector<AdapterInfo> adapters;
    MacAddress mac;
  } cases[] = {
      {"PCI Ethernet after a virtual one wins",
       {Adapter(virtual_mac, kAdapterTypeEthernet, 3), Adapter(pci, kAdapterTypeEthernet, 0)}, pci},
      {"wireless after a chosen adapter is ignored",
       {Adapter(other, kAdapterTypeEthernet, 2), Adapter(wifi, kAdapterTypeWireless, 1)}, other},
      {"first adapter is taken whatever its type",
       {Adapter(wifi, kAdapterTypeWireless, 1), Adapter(other, kAdapterTypeEthernet, 2)}, wifi},
      {"zero MAC first is passed over", {Adapter(MacAddress{}, kAdapterTypeOther, 3), Adapter(other, 6, 2)}, other},
  };
  for (const Case& c : cases) {
    MacAddress mac{};
    ASSERT_TRUE(ChooseAdapterMac(c.adapters, &mac)) << c.label;
    EXPECT_EQ(c.mac, mac) << c.label;
  }
  MacAddress none{};
  EXPECT_FALSE(ChooseAdapterMac({}, &none));
}

// A change to the order, separators, letter case or marker changes this digest, and with it the id
// of a machine that uses the fallback MAC.
TEST(DeviceId, FallbackMacGivesItsKnownDigest) {
  MacAddress fallback = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f};
  EXPECT_EQ("1a2b3c4d5e6f#VANTOR", MachineIdText(nullptr, fallback));
  EXPECT_EQ("5d5b04459f1c5289a84bb6acfc66f6a4",
            platform::base::Md5Hex(MachineIdText(nullptr, fallback)));
  DiskIdentity disk{"S1", "M", "R"};
  EXPECT_EQ("S1#M#R#1a2b3c4d5e6f#VANTOR", MachineIdText(&disk, fallback));
}

TEST(DeviceId, SysfsFixtures) {
  zarn_testing::TempFolder root;
  root.WriteFile("net/lo/ifindex", "1\n");
  root.WriteFile("net/lo/type", "772\n");
  root.WriteFile("net/lo/address", "00:00:00:00:00:00\n");
  root.WriteFile("net/eth0/ifindex", "2\n");
  // The raw sysfs value 1 must be translated to kAdapterTypeEthernet; taken as it stands it would
  // equal kAdapterTypeOther.
  root.WriteFile("net/eth0/type", "1\n");
  root.WriteFile("net/eth0/address", "00:1b:21:0a:0b:0c\n");
  auto adapters = ReadAdapters(root.Path("net"));
  ASSERT_EQ(2u, adapters.size());
  EXPECT_EQ(3, adapters[1].rank);  // no device link: virtual
  EXPECT_EQ(kAdapterTypeEthernet, adapters[1].type);
  MacAddress mac{};
  // The loopback entry comes first by ifindex but has a zero MAC, so eth0 is taken in spite of its
  // rank 3.
  ASSERT_TRUE(ChooseAdapterMac(adapters, &mac));
  EXPECT_EQ("001b210a0b0c", MacToText(mac));

  // loop0 is not removable and still has to be skipped, and sdb is skipped as removable. Each has
  // its own serial, so a wrong pick shows in the checks below.
  root.WriteFile("block/loop0/removable", "0\n");
  root.WriteFile("block/loop0/device/serial", "LOOPSERIAL\n");
  root.WriteFile("block/sdb/removable", "1\n");
  root.WriteFile("block/sdb/device/serial", "USBSTICK\n");
  root.WriteFile("block/nvme0n1/removable", "0\n");
  root.WriteFile("block/nvme0n1/device/serial", "  S4EWNX0R123456   \n");
  root.WriteFile("block/nvme0n1/device/model", "Samsung SSD 970\n");
  root.WriteFile("block/nvme0n1/device/firmware_rev", "2B2QEXM7\n");
  DiskIdentity disk;
  ASSERT_TRUE(ReadDiskIdentity(&disk, root.Path("block")));
  EXPECT_EQ("S4EWNX0R123456", disk.serial);
  EXPECT_EQ("Samsung SSD 970", disk.model);
  EXPECT_EQ("2B2QEXM7", disk.revision);
  zarn_testing::TempFolder empty;
  EXPECT_FALSE(ReadDiskIdentity(&disk, empty.path()));
}

TEST(DeviceId, HexBufferSizesAndTwoProcessesAgree) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Fork before the parent first asks for its id. The id is computed once per process, so a later
  // fork would give the child a finished copy and the comparison would prove nothing.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string id = GetDeviceGuid();
    ssize_t ignored = write(fds[1], id.data(), id.size());
    (void)ignored;
    // Leaves without exit handlers or the rest of the test run, which belong to the parent.
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 instead of blocking if the child ends
  // without writing.
  close(fds[1]);
  char from_child[64] = {0};
  ssize_t got = read(fds[0], from_child, sizeof(from_child) - 1);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(32, got);

  // 32 bytes hold the digits but not the NUL, so the call must refuse and leave the buffer
  // untouched.
  char small[32];
  memset(small, 'x', sizeof(small));
  EXPECT_EQ(0, ToHexString(small, sizeof(small)));
  EXPECT_EQ('x', small[0]);
  char exact[33];
  EXPECT_EQ(1, ToHexString(exact, sizeof(exact)));
  EXPECT_EQ(32u, strlen(exact));
  EXPECT_STREQ(from_child, exact);
  uint8_t raw[16];
  EXPECT_EQ(1, GetMachineGuid(raw, sizeof(raw)));
  // The refused call must not clear |raw|: the next check still needs the id written just before.
  EXPECT_EQ(0, GetMachineGuid(raw, 15));
  EXPECT_EQ(platform::base::HexLower(raw, 16), std::string(exact));
}

}  // namespace
}  // namespace guid
}  // namespace base
