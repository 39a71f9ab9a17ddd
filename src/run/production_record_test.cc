#include "run/production_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fwu {
namespace {

TEST(ProductionRecordTest, NoDeviceFoundHasEveryFieldNull) {
  ProductionRecord r;
  r.time = {2026, 1, 2, 3, 4, 5, 6};
  r.station = "line-7";
  r.run_mode = 3;
  r.image = "firmware.bin";
  r.stage = "no_device";
  r.failure = "!!! No device found!";
  r.duration_ms = 1002;
  EXPECT_EQ(ProductionRecordLine(r),
            "{\"time\":\"2026-01-02T03:04:05.006Z\",\"station\":\"line-7\","
            "\"program\":\"fwupdater 5.0.0.0\",\"run_mode\":3,\"dry_run\":false,"
            "\"device\":null,\"device_path\":null,\"usb_vid\":null,\"usb_pid\":null,"
            "\"chip_id\":null,\"fw_version_before\":null,\"image\":\"firmware.bin\","
            "\"image_size\":null,\"image_crc\":null,\"fw_crc32\":null,\"cis\":null,"
            "\"serial\":null,\"uuid\":null,\"result\":\"failure\",\"stage\":\"no_device\","
            "\"failure\":\"!!! No device found!\",\"duration_ms\":1002,\"tags\":{},"
            "\"port\":null,\"attempt\":null}\n");
}

TEST(ProductionRecordTest, SuccessCarriesHexNumbersAndEscapedText) {
  ProductionRecord r;
  r.device = 2;
  r.usb_vid = 0x1234;
  r.usb_pid = 0xAB;
  r.chip_id = 0x3;
  r.fw_version_before = "1.2.10.5";
  r.image = "a \"quoted\"\nname";
  r.image_size = 5000000000ull;
  r.image_crc = 0xDEADBEEF;
  r.fw_crc32 = 0x1;
  r.cis = "kept";
  r.serial = "SN\xff";  // not UTF-8: replaced, never a broken line
  r.uuid = "00112233-4455-6677-8899-aabbccddeeff";
  r.result = "success";
  r.device_path = "devices/p2";
  r.port = "P03";
  r.attempt = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
  r.tags = {{"order", "WO-4711"}, {"operator", "Ann \"A.\""}};
  const std::string line = ProductionRecordLine(r);
  ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
  const nlohmann::json json = nlohmann::json::parse(line);
  EXPECT_EQ(json["device"], 2);
  EXPECT_EQ(json["usb_vid"], "0x1234");
  EXPECT_EQ(json["usb_pid"], "0x00AB");
  EXPECT_EQ(json["chip_id"], "0x03");
  EXPECT_EQ(json["image"], "a \"quoted\"\nname");
  EXPECT_EQ(json["image_size"], 5000000000ull);
  EXPECT_EQ(json["image_crc"], "0xDEADBEEF");
  EXPECT_EQ(json["fw_crc32"], "0x00000001");
  EXPECT_EQ(json["serial"], "SN\xef\xbf\xbd");
  EXPECT_EQ(json["result"], "success");
  EXPECT_TRUE(json["failure"].is_null());
  EXPECT_TRUE(json["stage"].is_null());
  EXPECT_EQ(json["device_path"], "devices/p2");
  EXPECT_EQ(json["tags"], (nlohmann::json{{"order", "WO-4711"}, {"operator", "Ann \"A.\""}}));
  EXPECT_EQ(json["port"], "P03");
  EXPECT_EQ(json["attempt"], "6f9619ff-8b86-4011-b42d-00c04fc964ff");
  EXPECT_FALSE(json.contains("password"));
}

}  // namespace
}  // namespace fwu
