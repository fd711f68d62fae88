// SPDX-License-Identifier: Apache-2.0
#include "BridgeConfig.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TestBroker.hpp"
#include "Topics.hpp"

namespace orvex::bridge {
namespace {

using test::TempDir;

// On rows where ok is false, tls, host and port go unchecked.
struct UrlCase {
    const char* name;
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
};

// GoogleTest uses this to print a case as its URL in failure messages instead of as raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class BrokerUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrl, isReadOrRefusedWithAReason) {
    const auto& c = GetParam();
    std::string error;
    const auto address = parseBrokerUrl(c.url, error);
    ASSERT_EQ(address.has_value(), c.ok) << error;
    if (!c.ok) {
        // A refused URL's error must quote the URL itself.
        EXPECT_NE(error.find(c.url), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(address->tls, c.tls);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokerUrl,
    ::testing::Values(UrlCase{"plain", "mqtt://broker.farm:1884", true, false, "broker.farm", 1884},
                      UrlCase{"plainDefaultPort", "mqtt://broker.farm", true, false, "broker.farm", 1883},
                      UrlCase{"tlsDefaultPort", "mqtts://broker.farm/", true, true, "broker.farm", 8883},
                      UrlCase{"bareHost", "10.0.0.5:1999", true, false, "10.0.0.5", 1999},
                      UrlCase{"ipv6", "mqtt://[::1]:1885", true, false, "::1", 1885},
                      UrlCase{"otherScheme", "http://broker:80", false, false, "", 0},
                      UrlCase{"portZero", "mqtt://broker:0", false, false, "", 0},
                      UrlCase{"portNotANumber", "mqtt://broker:x1", false, false, "", 0},
                      UrlCase{"emptyPort", "mqtt://broker:", false, false, "", 0},
                      UrlCase{"noHost", "mqtt://:1883", false, false, "", 0},
                      UrlCase{"credentialsInTheUrl", "mqtt://user:pw@broker", false, false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call writes the same bridge.conf, replacing the previous text. Then chmod sets the mode,
// because the password check depends on who may read the file.
std::string writeFile(const TempDir& dir, const std::string& text, mode_t mode) {
    const std::string path = dir.file("bridge.conf");
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

// Surrounding spaces are trimmed, quotes are removed, blank lines and lines starting with # are
// skipped, and a repeated key keeps all its values in order.
TEST(ConfigFile, readsKeyValueLinesWithCommentsQuotesAndRepeatedReaders) {
    TempDir dir;
    const auto path = writeFile(dir,
                                "# the chute gateway\n"
                                "broker = mqtts://broker.farm\n"
                                "  gateway=chute-3  \n"
                                "\n"
                                "password = \"two words\"\n"
                                "reader = left\n"
                                "reader = right\n",
                                0600);
    std::map<std::string, std::vector<std::string>> values;
    // An empty string means the file was read without error.
    ASSERT_EQ(readConfigFile(path, values), "");
    EXPECT_EQ(values["gateway"], std::vector<std::string>{"chute-3"});
    EXPECT_EQ(values["password"], std::vector<std::string>{"two words"});
    EXPECT_EQ(values["reader"], (std::vector<std::string>{"left", "right"}));
}

TEST(ConfigFile, refusesUnknownKeysBadLinesAndAReadablePassword) {
    TempDir dir;
    const struct {
        const char* text;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {"brokr = mqtt://x\n", 0600, ":1: unknown key 'brokr'"},
        {"# fine\nbroker mqtt://x\n", 0600, ":2: expected key = value"},
        {"password = pw\n", 0644, "holds a password and others can read it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::map<std::string, std::vector<std::string>> values;
        EXPECT_NE(readConfigFile(writeFile(dir, c.text, c.mode), values).find(c.reason),
                  std::string::npos);
    }
    // Readable by others but with no password in it: nothing secret to guard.
    std::map<std::string, std::vector<std::string>> values;
    // Mode 0644 is accepted here because the file has no password key.
    EXPECT_EQ(readConfigFile(writeFile(dir, "username = farm\n", 0644), values), "");
}

TEST(ConfigValues, areCheckedWhenApplied) {
    // Finds the key in the configKeys() table and runs its apply on a fresh config. Apply returns
    // "" on success or the reason for refusing the value.
    const auto apply = [](const std::string& key, const std::string& value) {
        BridgeConfig config;
        for (const auto& k : configKeys())
            if (k.name == key) return k.apply(config, value);
        return std::string("no such key");
    };
    EXPECT_EQ(apply("spool-limit", "250"), "");
    // The spool limit must be a positive whole number, so both 0 and 2.5 are refused.
    EXPECT_NE(apply("spool-limit", "0"), "");
    EXPECT_NE(apply("spool-limit", "2.5"), "");
    // A '/' in the gateway, a '+' in the prefix and a '#' in the reader value are all refused.
    EXPECT_NE(apply("gateway", "a/b"), "");
    EXPECT_NE(apply("prefix", "farm+"), "");
    EXPECT_NE(apply("reader", "#=AA:BB"), "");
    EXPECT_NE(apply("spool-sync", "sometimes"), "");
    EXPECT_NE(apply("reconnect-max", "-1"), "");

    BridgeConfig config;
    config.gateway = "gw";
    config.certFile = "client.crt";
    // A cert-file without a key-file is refused with this exact text.
    EXPECT_EQ(finishConfig(config), "cert-file and key-file go together");
    BridgeConfig plain;
    plain.gateway = "gw";
    plain.caFile = "ca.crt";
    EXPECT_NE(finishConfig(plain).find("mqtts://"), std::string::npos);
    BridgeConfig defaults;
    defaults.gateway = "gw";
    EXPECT_EQ(finishConfig(defaults), "");
    // finishConfig derives the client id from the gateway and adds one reader named "reader" when
    // none is configured.
    EXPECT_EQ(defaults.clientId, "orvex-bridge-gw");
    ASSERT_EQ(defaults.readers.size(), 1u);
    EXPECT_EQ(defaults.readers[0].name, "reader");
}

// The reader link stays connected by itself unless the configuration says otherwise.
TEST(ConfigValues, stayConnectedIsOnUnlessTurnedOff) {
    // The outcome of applying `value` to the key, and the setting it leaves.
    const auto apply = [](const std::string& value) {
        BridgeConfig config;
        // The error starts out non-empty, so a missing stay-connected key can never pass as a
        // success.
        std::string error = "no such key";
        for (const auto& k : configKeys()) {
            if (k.name == "stay-connected") error = k.apply(config, value);
        }
        return std::make_pair(error, config.stayConnected);
    };
    EXPECT_TRUE(BridgeConfig{}.stayConnected);
    EXPECT_EQ(apply("false"), std::make_pair(std::string(), false));
    EXPECT_EQ(apply("true"), std::make_pair(std::string(), true));
    EXPECT_NE(apply("sometimes").first, "");
}

TEST(CommandTopics, areRecognisedOnlyUnderThisGateway) {
    const Topics topics("orvex", "gw");
    // Only prefix/gateway/reader/cmd/command is recognised, with a non-empty reader and command.
    const auto scan = topics.parseCommand("orvex/gw/chute/cmd/scan");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->reader, "chute");
    EXPECT_EQ(scan->command, "scan");
    // These are refused: another gateway, another kind of topic, an empty command, an extra level
    // and an empty reader.
    for (const char* other : {"orvex/gw2/chute/cmd/scan", "orvex/gw/chute/reading",
                              "orvex/gw/chute/cmd/", "orvex/gw/chute/cmd/scan/x", "orvex/gw//cmd/scan"}) {
        EXPECT_FALSE(topics.parseCommand(other)) << other;
    }
    // The subscription filter uses single-level wildcards for the reader and the command.
    EXPECT_EQ(topics.commandFilter(), "orvex/gw/+/cmd/+");
    EXPECT_EQ(topics.status("chute"), "orvex/gw/chute/status");
    EXPECT_EQ(topics.gatewayStatus(), "orvex/gw/status");
}

}  // namespace
}  // namespace orvex::bridge
