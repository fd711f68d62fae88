// SPDX-License-Identifier: Apache-2.0
// What the steps after the handshake report (version, battery), and the micro-app image.

#include <fstream>
#include <iterator>
#include <utility>

#include "reader/Link.hpp"
#include "reader/Messages.hpp"

namespace orvex::detail {
namespace {

#ifdef ORVEX_HAVE_BUILTIN_IMAGE
// The image named when the library was built; the last element only closes the list.
const std::uint8_t kBuiltinImage[] = {
#include "MicroAppImage.inc"
    0x00};
#endif

std::optional<Bytes> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return data;
}

}  // namespace

void Link::versionReported(std::string text) {
    report([&](auto& d) { d.version(text); });
}

// The reader's battery level, asked for or sent on its own, is always reported.
void Link::batteryReported(std::span<const std::uint8_t> message) {
    const auto level = batteryLevel(message[1]);
    report([level](auto& d) { d.battery(level); });
}

// The image is never made up: a path set by the host wins (and an unreadable file means no
// image), then the platform's resource, then the image built into the library.
std::optional<Bytes> Link::loadMicroAppImage() {
    if (microAppImagePath_) return readFile(*microAppImagePath_);
    if (platform_) {
        if (auto image = platform_->microAppImage()) return image;
    }
#ifdef ORVEX_HAVE_BUILTIN_IMAGE
    return Bytes(std::begin(kBuiltinImage), std::end(kBuiltinImage) - 1);
#else
    return std::nullopt;
#endif
}

}  // namespace orvex::detail
