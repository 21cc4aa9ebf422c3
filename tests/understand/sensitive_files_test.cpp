#include "understand/sensitive_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/text.h"
#include "support/temp_home.h"
#include "understand/kinds_by_extension.h"

namespace vantoli {

void PrintTo(const SensitiveFinding& f, std::ostream* os) {
    *os << "{\"" << f.reason << "\", label " << (f.label ? *f.label : "none") << ", category "
        << static_cast<int>(f.category) << ", " << static_cast<int>(f.confidence) << "%}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using vantoli::testing::TempDir;
using vantoli::testing::write_file;

class SniffSecretTest : public ::testing::Test {
protected:
    // Writes the file and sniffs it the way the analysis does: the whole
    // name lower-cased, its extension, its size.
    std::optional<SecretMarker> sniff(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir.path() / name;
        write_file(path, bytes);
        return sniff_secret_file(path, to_lower(name), name_extension(name), fs::file_size(path));
    }
    TempDir m_dir;
};

TEST_F(SniffSecretTest, MarksFromNameAndHead) {
    const std::string big(300'000, 'x');
    const std::string private_key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n";
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        std::optional<SecretMarker> marker;
    };
    const std::vector<Case> cases = {
        {"env file, however large", ".env.production", big, SecretMarker::EnvironmentFile},
        {"env file by name", ".env", "", SecretMarker::EnvironmentFile},
        {"env extension", "config.env", "A=1", SecretMarker::EnvironmentFile},
        {"env in upper case", "PROD.ENV", "A=1", SecretMarker::EnvironmentFile},
        {"a file named env is not", "env", "A=1", std::nullopt},
        {"keystore not read", "keystore.jks", "", SecretMarker::Credentials},
        {"password database", "Passwords.kdbx", big, SecretMarker::Credentials},
        {"name wins over a key in the head", ".env", private_key, SecretMarker::EnvironmentFile},
        {"openssh private key", "id_rsa", private_key, SecretMarker::PrivateKey},
        {"any pem private key label", "server.key", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n",
         SecretMarker::PrivateKey},
        {"private key too large to read", "id_rsa", private_key + big, std::nullopt},
        {"putty key", "work.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n", SecretMarker::PuttyKey},
        {"putty header cut short", "work.ppk", "PuTTY-User-Key-Fil", std::nullopt},
        {"certificate in a text file", "notes.txt", "-----BEGIN CERTIFICATE-----\nMIIDdz\n", SecretMarker::Certificate},
        {"certificate request", "req.csr", "-----BEGIN CERTIFICATE REQUEST-----\nMIIC\n", SecretMarker::Certificate},
        {"pub extension whatever it holds", "work.pub", "hello", SecretMarker::SshPublicKey},
        {"pub extension too large", "work.pub", big, std::nullopt},
        {"public key line", "key.txt", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI user@host\n", SecretMarker::SshPublicKey},
        {"ecdsa public key", "key", "ecdsa-sha2-nistp256 AAAAE2VjZHNh user@host", SecretMarker::SshPublicKey},
        {"key algorithm only after the first line", "notes.txt", "my keys\nssh-rsa AAAAB3Nza", std::nullopt},
        {"service account json", "svc.json", "{\"type\": \"service_account\", \"private_key\": \"x\"}",
         SecretMarker::Credentials},
        {"oauth client json", "client.json", "{\"web\":{\"client_secret\":\"x\"}}", SecretMarker::Credentials},
        {"aws key in json", "aws.json", "{\"aws_secret_access_key\": \"x\"}", SecretMarker::Credentials},
        {"same text outside json", "notes.txt", "{\"private_key\": \"x\"}", std::nullopt},
        {"credentials by name", "credentials", "[default]\n", SecretMarker::Credentials},
        {"known hosts", "known_hosts", "github.com ssh-ed25519 AAAA\n", SecretMarker::Credentials},
        {"credentials by name but too large", "credentials", big, std::nullopt},
        {"ordinary file", "Invoice.pdf", "%PDF-1.7\n", std::nullopt},
        {"invalid utf-8 head", "blob.bin", "\xFF\xFE PRIVATE KEY-----", SecretMarker::PrivateKey},
        {"marker beyond 600 bytes", "notes.txt", std::string(600, ' ') + "-----BEGIN CERTIFICATE-----", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniff(c.file, c.bytes), c.marker);
        fs::remove(m_dir.path() / c.file);
    }
}

TEST_F(SniffSecretTest, UnreadableOrSpecialFilesHaveNoMark) {
    const fs::path pipe = m_dir.path() / "id_rsa";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(sniff_secret_file(pipe, "id_rsa", "", 0), std::nullopt);
    EXPECT_EQ(sniff_secret_file(m_dir.path() / "gone.pub", "gone.pub", "pub", 0), std::nullopt);
    const fs::path target = m_dir.path() / "real.pem";
    write_file(target, "-----BEGIN CERTIFICATE-----\n");
    fs::create_symlink(target, m_dir.path() / "link.pem");
    EXPECT_EQ(sniff_secret_file(m_dir.path() / "link.pem", "link.pem", "pem", 30), std::nullopt);
    // Decided by the name alone: no need to read.
    EXPECT_EQ(sniff_secret_file(m_dir.path() / "gone.env", "gone.env", "env", 0), SecretMarker::EnvironmentFile);
}

TEST(DetectSensitiveFile, MarkerDecidesFirst) {
    struct Case {
        SecretMarker marker;
        Category category;
        uint8_t confidence;
        const char* reason;
    };
    const Case cases[] = {
        {SecretMarker::PrivateKey, Category::SshKey, 97, "Contains a private key"},
        {SecretMarker::PuttyKey, Category::SshKey, 97, "PuTTY private key"},
        {SecretMarker::SshPublicKey, Category::SshKey, 95, "SSH public key"},
        {SecretMarker::Certificate, Category::Certificate, 95, "Certificate (by its contents)"},
        {SecretMarker::EnvironmentFile, Category::Secret, 96, "Environment file with secrets"},
        {SecretMarker::Credentials, Category::Secret, 96, "Credentials or signing keystore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Even a name that another rule knows gives way to the mark.
        EXPECT_EQ(detect_sensitive_file("logo", "psd", c.marker),
                  (SensitiveFinding{c.reason, std::nullopt, c.category, c.confidence}));
    }
}

TEST(DetectSensitiveFile, NameAndExtensionRulesInOrder) {
    struct Case {
        const char* name;
        const char* ext;
        std::optional<SensitiveFinding> finding;
    };
    const auto f = [](const char* reason, Category category, uint8_t confidence,
                      std::optional<std::string> label = std::nullopt) {
        return std::optional(SensitiveFinding{reason, std::move(label), category, confidence});
    };
    const std::vector<Case> cases = {
        {"id_rsa", "", f("Named like an SSH key", Category::SshKey, 96)},
        {"id_rsa", "txt", f("Named like an SSH key", Category::SshKey, 96)},
        {"ID_ED25519", "pub", f("Named like an SSH key", Category::SshKey, 96)},
        {"work", "pub", std::nullopt},
        {"office", "rdp", f("Remote desktop / VPN connection file", Category::ConnectionFile, 92)},
        {"home", "ovpn", f("Remote desktop / VPN connection file", Category::ConnectionFile, 92)},
        {"session", "har", f("Browser network log (HAR)", Category::Log, 88, "Network")},
        {"server", "log", f("Log file", Category::Log, 80)},
        {"app-release", "aab", f("App build", Category::AppBuild, 88)},
        {"prod", "sqlite3", f("Database dump", Category::DatabaseDump, 88)},
        {"backup", "bak", f("Database dump", Category::DatabaseDump, 88)},
        {"favicon", "ico", f("Icon file", Category::Icon, 90)},
        {"analysis", "ipynb", f("Jupyter notebook", Category::Notebook, 90)},
        {"team.postman_collection", "json", f("Postman collection", Category::ApiCollection, 94)},
        {"dev.postman_environment", "json", f("Postman collection", Category::ApiCollection, 94)},
        {"My Postman export", "json", f("Postman collection", Category::ApiCollection, 94)},
        {"postman notes", "txt", std::nullopt},
        {"petstore-openapi", "yaml", f("OpenAPI / Swagger spec", Category::ApiSpec, 92)},
        {"Swagger", "json", f("OpenAPI / Swagger spec", Category::ApiSpec, 92)},
        {"docker-compose", "yml", f("Configuration file", Category::ConfigFile, 80)},
        {"Dockerfile", "", f("Configuration file", Category::ConfigFile, 80)},
        {"settings", "yaml", f("Configuration file", Category::ConfigFile, 80)},
        {"php", "ini", f("Configuration file", Category::ConfigFile, 80)},
        {"logo", "psd", f("Photoshop design file", Category::DesignFile, 92, "Photoshop")},
        {"poster", "afpub", f("Affinity design file", Category::DesignFile, 92, "Affinity")},
        {"shutterstock_123456", "jpg", f("Stock image from Shutterstock", Category::StockPhoto, 92, "Shutterstock")},
        {"Adobe-Stock 99", "jpg", f("Stock image from Adobe Stock", Category::StockPhoto, 92, "Adobe Stock")},
        {"iStock-1234", "jpeg", f("Stock image from iStock", Category::StockPhoto, 92, "iStock")},
        {"dreamstime_1", "jpg", f("Stock image from Other", Category::StockPhoto, 92, "Other")},
        {"Frame 12", "png", f("Exported from a design tool (Figma-style layer name)", Category::DesignExport, 88)},
        {"iPhone 14 Pro - 3", "png",
         f("Exported from a design tool (Figma-style layer name)", Category::DesignExport, 88)},
        {"Desktop – 1 (2)", "png",
         f("Exported from a design tool (Figma-style layer name)", Category::DesignExport, 88)},
        {" Mask Group 4 ", "svg",
         f("Exported from a design tool (Figma-style layer name)", Category::DesignExport, 88)},
        {"Frame", "png", std::nullopt},
        {"Frame 12 final", "png", std::nullopt},
        {"product-mockup", "png", f("Mockup", Category::Mockup, 88)},
        {"Mock Up Hero", "jpg", f("Mockup", Category::Mockup, 88)},
        {"Brand Logo", "svg", f("Logo", Category::Logo, 86)},
        {"favicon", "png", f("Logo", Category::Logo, 86)},
        {"ic_launcher", "png", f("Icon", Category::Icon, 84)},
        {"app icon", "webp", f("Icon", Category::Icon, 84)},
        {"iconography", "png", std::nullopt},
        {"holiday", "png", std::nullopt},
        {"logo", "pdf", std::nullopt},
        {"main", "py", f("Python code", Category::Code, 80, "Python")},
        {"App", "tsx", f("TypeScript code", Category::Code, 80, "TypeScript")},
        {"engine", "cpp", f("C++ code", Category::Code, 80, "C++")},
        {"index", "htm", f("HTML code", Category::Code, 80, "HTML")},
        {"notes", "txt", std::nullopt},
        {"report", "", std::nullopt},
        {"main", "PY", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " . " + c.ext);
        EXPECT_EQ(detect_sensitive_file(c.name, c.ext, std::nullopt), c.finding);
    }
}

TEST(DetectSensitiveFile, ExtensionTables) {
    EXPECT_EQ(design_app_for_extension("fig"), "Figma");
    EXPECT_EQ(design_app_for_extension("psb"), "Photoshop");
    EXPECT_EQ(design_app_for_extension("procreate"), "Procreate");
    EXPECT_EQ(design_app_for_extension("PSD"), std::nullopt);
    EXPECT_EQ(design_app_for_extension("png"), std::nullopt);
    EXPECT_EQ(language_for_extension("cjs"), "JavaScript");
    EXPECT_EQ(language_for_extension("scss"), "CSS");
    EXPECT_EQ(language_for_extension("zsh"), "Shell");
    EXPECT_EQ(language_for_extension("cs"), "C#");
    EXPECT_EQ(language_for_extension("json"), std::nullopt);
}

}  // namespace
}  // namespace vantoli
