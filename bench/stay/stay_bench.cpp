// SPDX-License-Identifier: Apache-2.0
// Staying connected: how long after a reader's return the link has it back, for readers
// away for different times, in the simulator's virtual time. The link finds a reader that
// comes back while an attempt waits for it at once; one that comes back during a pause waits
// for the next attempt, so the wait grows with the pause, up to its 30 s cap. A plain
// program on the simulator, public headers only; figures, not checks.

#include <cstdio>
#include <memory>
#include <vector>

#include "orvex/ReaderInterface.hpp"
#include "orvex/ReaderInterfaceDelegate.hpp"
#include "orvex/sim/SimPlatform.hpp"
#include "orvex/sim/SimReader.hpp"

namespace {

using namespace orvex;

class Host : public ReaderInterfaceDelegate {
public:
    int connections = 0;
    int attempts = 0;
    void btError(OrvexBluetoothError) override {}
    void connecting() override { ++attempts; }
    void connectionFailed(OrvexConnectionError) override {}
    void readerConnected() override { ++connections; }
    void readerDisconnected(OrvexDisconnectionCause) override {}
    void scanReceived(std::optional<ScanResult>, bool) override {}
    void readerScanning(bool) override {}
    void exportReceived(std::optional<ScanResult>, long) override {}
    void scanFailed() override {}
    void version(const std::string&) override {}
};

struct Figure {
    double away;
    double back;  // from the return to readerConnected
    int attempts;  // made from the return to the connection
};

Figure measure(double away) {
    auto platform = std::make_shared<sim::SimPlatform>(sim::Clock::virtualTime);
    auto reader = sim::SimReader::attach(*platform);
    auto host = std::make_shared<Host>();
    auto link = ReaderInterface::create(platform);
    link->setDelegate(host);
    link->setStayConnected(true);
    link->initializeBluetooth();
    platform->runUntilIdle();
    link->connectToReader();
    platform->advance(5.0);
    reader->goAway();
    platform->advance(away);
    const int attemptsBefore = host->attempts;
    const double returned = platform->now();
    reader->comeBack();
    while (host->connections < 2 && platform->now() - returned < 120.0) platform->advance(0.01);
    Figure figure{away, platform->now() - returned, host->attempts - attemptsBefore};
    link.reset();
    platform->shutdown();
    return figure;
}

}  // namespace

int main() {
    std::printf("away (s)  back after (s)  attempts after the return  back/away\n");
    for (double away : {0.5, 2.0, 5.0, 12.0, 20.0, 45.0, 90.0, 300.0, 900.0}) {
        const Figure f = measure(away);
        std::printf("%8.1f  %14.2f  %26d  %9.3f\n", f.away, f.back, f.attempts, f.back / f.away);
    }
    return 0;
}
