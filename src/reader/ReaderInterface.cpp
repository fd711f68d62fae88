// SPDX-License-Identifier: Apache-2.0
#include "orvex/ReaderInterface.hpp"

#include <chrono>
#include <mutex>

#include "platform/DefaultPlatform.hpp"
#include "reader/Commands.hpp"
#include "reader/Link.hpp"
#include "reader/Messages.hpp"
#include "reader/ReaderInterfaceFactory.hpp"

namespace orvex {

namespace {

// The platform chosen for the process-wide link, and whether that link exists yet.
struct ProcessPlatform {
    // Shared by reader() and usePlatform(): the mutex guards both chosen and created, so a
    // platform choice and the creation of the process-wide interface cannot interleave.
    std::mutex mutex;
    std::shared_ptr<platform::Platform> chosen;
    bool created = false;
};

// As a function-local static, the instance is built on the first call and shared by every later
// call in the process.
ProcessPlatform& processPlatform() {
    static ProcessPlatform instance;
    return instance;
}

}  // namespace

ReaderInterface& ReaderInterface::reader() {
    // The lambda runs once, on the first call to reader(); the interface it builds lives until the
    // program ends.
    static const std::unique_ptr<ReaderInterface> instance = [] {
        auto& process = processPlatform();
        std::shared_ptr<platform::Platform> platform;
        {
            std::lock_guard lock(process.mutex);
            // Once created is set under the lock, any later usePlatform() call returns false, even
            // though the interface itself is built after the lock is released.
            process.created = true;
            platform = process.chosen;
        }
        // If no platform was chosen, or an empty one was passed to usePlatform(), the default
        // platform is used.
        if (!platform) platform = detail::makeDefaultPlatform();
        return detail::ReaderInterfaceFactory::make(std::move(platform));
    }();
    return *instance;
}

// Takes effect only before the first call to reader(); after that it returns false and keeps the
// earlier choice. A later call before reader() replaces an earlier choice.
bool ReaderInterface::usePlatform(std::shared_ptr<platform::Platform> platform) {
    auto& process = processPlatform();
    std::lock_guard lock(process.mutex);
    if (process.created) return false;
    process.chosen = std::move(platform);
    return true;
}

// Each call builds a separate interface on the given platform, apart from the process-wide one,
// and ignores usePlatform().
std::shared_ptr<ReaderInterface> ReaderInterface::create(
    std::shared_ptr<platform::Platform> platform) {
    return detail::ReaderInterfaceFactory::make(std::move(platform));
}

bool ReaderInterface::isReaderName(std::string_view name) {
    return detail::isReaderName(name);
}

ReaderInterface::ReaderInterface(std::shared_ptr<detail::Link> link) : link_(std::move(link)) {}

ReaderInterface::~ReaderInterface() {
    // The link is closed before it is handed to the factory's release; link_ is moved out, so no
    // member may use it afterwards.
    link_->close();
    detail::ReaderInterfaceFactory::release(std::move(link_));
}

std::shared_ptr<ReaderInterfaceDelegate> ReaderInterface::delegate() const {
    return link_->delegate();
}

void ReaderInterface::setDelegate(std::shared_ptr<ReaderInterfaceDelegate> delegate) {
    link_->setDelegate(std::move(delegate));
}

bool ReaderInterface::isConnected() const {
    return link_->isConnected();
}
bool ReaderInterface::isReady() const {
    return link_->isReady();
}
bool ReaderInterface::isScanning() const {
    return link_->isScanning();
}

void ReaderInterface::initializeBluetooth() {
    link_->initializeBluetooth();
}
void ReaderInterface::connectToReader() {
    link_->connectToReader();
}
void ReaderInterface::disconnectFromReader() {
    link_->disconnectFromReader();
}
void ReaderInterface::scan() {
    link_->scan();
}

void ReaderInterface::writeContact(std::string name, std::string phone, std::string xpdrId,
                                   std::function<void(bool, OrvexContactStatus)> completion) {
    link_->writeContact(std::move(name), std::move(phone), std::move(xpdrId),
                        std::move(completion));
}

void ReaderInterface::setMicroAppImagePath(std::string path) {
    link_->setMicroAppImagePath(std::move(path));
}

void ReaderInterface::setReaderAddress(std::string address) {
    link_->setReaderAddress(std::move(address));
}

void ReaderInterface::setReaderName(std::string name) {
    link_->setReaderName(std::move(name));
}

void ReaderInterface::setStayConnected(bool on) {
    link_->setStayConnected(on);
}

ScanResult ReaderInterface::handleReceivedScan(const std::vector<std::uint8_t>& buffer) {
    using namespace std::chrono;
    // The current time in seconds since the epoch, fractions included, is passed with the buffer
    // to decodePackedScan.
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return detail::decodePackedScan(buffer, now);
}

}  // namespace orvex
