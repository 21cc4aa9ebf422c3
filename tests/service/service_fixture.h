// What the service tests share: a temporary home with a real database, a
// loopback HTTPS fake with its throwaway CA, a config pointing at it, and
// minisign keys made by the minisign command, update packages and a
// temporary installation for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "service/https_fake.h"
#include "service/service_config.h"
#include "support/temp_home.h"

namespace vantoli::testing {

// A minisign key pair in `folder`: "{name}.pub" and "{name}.sec" (no password).
struct SigningKey {
    std::filesystem::path folder;
    std::string name;
    std::string public_key() const;  // the .pub file's text
    // The .minisig text for `bytes` as the release pipeline makes it, its
    // trusted comment naming `version`; a `comment` given replaces that.
    std::string sign(const std::string& bytes, std::string_view version,
                     std::optional<std::string> comment = std::nullopt) const;
};
bool make_signing_key(const SigningKey& key);

struct PackageEntry {
    std::string name;
    std::string data;
    std::uint32_t mode = 0100644;  // Unix type and permission bits
};

// An update package as the release pipeline makes it: a zip of `entries`
// with their Unix modes, built in `scratch`; "" when libzip refused it.
std::string make_package(const std::filesystem::path& scratch, const std::vector<PackageEntry>& entries);

// Every file, folder and link under `folder`, with its contents and mode.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

inline const std::string NEW_PROGRAM = "#!/bin/sh\necho new\n";

// The package entries of a whole new installation.
std::vector<PackageEntry> new_installation();

// A temporary installation in `work`/"install dir": the "running" executable
// with the module and workers beside it, a folder of its own, and a link to
// `work`/"outside"; answers the executable's path.
std::filesystem::path make_installation(const std::filesystem::path& work);

class ServiceTest : public TempHome {
protected:
    void SetUp() override;
    void TearDown() override;

    // The config the code under test uses: the fake as the only base.
    ServiceConfig config(std::string version = "1.2.0") const;
    AppState& state() { return *m_state; }

    std::unique_ptr<TempDir> m_work;
    std::unique_ptr<HttpsFake> m_fake;
    std::shared_ptr<AppState> m_state;
    SigningKey m_key, m_other_key;
};

}  // namespace vantoli::testing
