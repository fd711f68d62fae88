// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link_fixture.hpp"

// Where the micro-app image comes from: a file the host named wins over the platform's
// resource; a named file that cannot be read means no image at all (never another one).

namespace orvex::linktest {
namespace {

// Records the update's start and end as delegate lines, so tests can read the announced slice
// count and the final status; an end without a status is written as -1.
class UpdateDelegate : public RecordingDelegate {
public:
    void startUpdate(long slices) override { add("startUpdate " + std::to_string(slices)); }
    void endUpdate(std::optional<OrvexDeviceUpdateStatus> status) override {
        add("endUpdate " + std::to_string(status ? static_cast<int>(*status) : -1));
    }
};

// Bytes start, start+1, and so on, wrapping past 255; the sizes and starts used here never reach
// FE, so the expected frames need no escaping.
sim::Bytes pattern(std::size_t size, std::uint8_t start) {
    sim::Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

class MicroAppImageTest : public ::testing::Test {
protected:
    // The write log observes the platform, so askForUpdate can count the link's writes.
    void SetUp() override {
        platform->setObserver(log);
        link->setDelegate(delegate);
    }
    void TearDown() override {
        link.reset();
        platform->shutdown();
        if (!file.empty()) std::filesystem::remove(file);
    }
    // The file name joins the fixture's address and the test name so that tests get separate
    // files; TearDown removes the one last written.
    std::string writeFile(const sim::Bytes& bytes) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        file = (std::filesystem::temp_directory_path() /
                ("orvex-image-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                 test->name()))
                   .string();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // Connects, answers the version and asks for an update; returns the writes that
    // followed the check.
    std::vector<sim::Bytes> askForUpdate() {
        connectScripted(*platform, *link);
        platform->notify({0x87, 0x4B, 0x58, 0x00});
        platform->runUntilIdle();
        // Writes made while connecting and answering the version are counted here and dropped, so
        // only the frames that follow the update request are returned.
        const std::size_t before = log->writes().size();
        platform->notify({0x84, 0x00, 0x02});
        platform->runUntilIdle();
        const auto all = log->writes();
        return std::vector<sim::Bytes>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
    }

    std::shared_ptr<sim::SimPlatform> platform = std::make_shared<sim::SimPlatform>();
    std::shared_ptr<detail::Link> link = std::make_shared<detail::Link>(platform);
    std::shared_ptr<UpdateDelegate> delegate = std::make_shared<UpdateDelegate>();
    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
    std::string file;
};

// The only frame the tests see after the update request when the link has no usable image.
const sim::Bytes kBattery{0xFE, 0x00, 0x0E, 0xFE, 0x01};
// The lock frame of an image whose head is `head` (no FE in it).
sim::Bytes lockFrame(const sim::Bytes& head) {
    // Wraps the head between FE 00 00 and FE 01, as it would be written unescaped.
    sim::Bytes frame{0xFE, 0x00, 0x00};
    for (const auto byte : head) frame.push_back(byte);
    frame.push_back(0xFE);
    frame.push_back(0x01);
    return frame;
}

TEST_F(MicroAppImageTest, PlatformResourceIsUsedWhenNoFileIsNamed) {
    // A 16-byte head and an 80-byte body from the platform; no file is named, so the lock frame
    // carries the resource's head, bytes 20 to 2F.
    platform->setMicroAppImage(pattern(16 + 80, 0x20));
    const auto writes = askForUpdate();
    EXPECT_EQ(writes, std::vector<sim::Bytes>{lockFrame(pattern(16, 0x20))});
}

TEST_F(MicroAppImageTest, NamedFileWinsOverThePlatformResource) {
    platform->setMicroAppImage(pattern(16 + 80, 0x20));
    // The file's head starts at 40, and its 160-byte body gives two slices where the resource's 80
    // bytes give one.
    link->setMicroAppImagePath(writeFile(pattern(16 + 160, 0x40)));
    const auto writes = askForUpdate();
    EXPECT_EQ(writes, std::vector<sim::Bytes>{lockFrame(pattern(16, 0x40))});
    // Acknowledging the lock starts the upload, announced with the file's count of 2.
    platform->notify({0x81});
    platform->runUntilIdle();
    EXPECT_EQ(delegate->lines().back(), "startUpdate 2");
}

TEST_F(MicroAppImageTest, UnreadableNamedFileMeansNoImage) {
    platform->setMicroAppImage(pattern(16 + 80, 0x20));
    // The resource is still set, yet no lock frame appears: the unreadable path is not replaced by
    // it, and the update ends with initializationError.
    link->setMicroAppImagePath("/nonexistent/orvex/image.kxo");
    const auto writes = askForUpdate();
    EXPECT_EQ(writes, std::vector<sim::Bytes>{kBattery});
    EXPECT_EQ(delegate->lines().back(),
              "endUpdate " +
                  std::to_string(static_cast<int>(OrvexDeviceUpdateStatus::initializationError)));
}

TEST_F(MicroAppImageTest, NamedFileShorterThanTheHeadMeansNoImage) {
    // 15 bytes is one short of the 16-byte head, so this file is refused just as an unreadable one
    // is.
    link->setMicroAppImagePath(writeFile(pattern(15, 0)));
    const auto writes = askForUpdate();
    EXPECT_EQ(writes, std::vector<sim::Bytes>{kBattery});
}

}  // namespace
}  // namespace orvex::linktest
