// The person a document is addressed to never sent it: a letter whose
// window shows the reader's name and address above the sender's gives no
// sender rather than the reader's name, and a letterhead still gives its own,
// in a text stored with its lines and in one whose lines were run together.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "extract/text_decoding.h"
#include "lifeadmin/dated_store.h"

namespace vantoli {
namespace {

TEST(AddressedSender, TheAddresseeIsNeverTheSender) {
    const char* readers[] = {"Tomas Ellery", "Ingrid Vasquez-Holm", "Kwabena Osei", "Marisol Etxeberria"};
    // How the reader is addressed below their own address block.
    const char* addressings[] = {"Dear {},", "Name: {}", "Account holder: {}", "Customer: {}", "Kunde: {}"};
    const char* senders[] = {"Brightwater Energy", "Kestrel Telecom Ltd"};
    for (const char* reader : readers) {
        for (const char* addressing : addressings) {
            for (const char* sender : senders) {
                const std::string addressed = fmt::format(fmt::runtime(addressing), reader);
                const std::string window_first =
                    fmt::format("{}\n4 Elm Road\nYork YO1 7HH\n\n{}\n{}\nYour bill of 64.20 is due on 20 March 2026.\n",
                                reader, sender, addressed);
                const std::string letterhead_first = fmt::format(
                    "{}\n12 Harbour Street\nLeeds LS1 4AB\n\n{}\n4 Elm Road\n{}\nYour bill of 64.20 is due "
                    "on 20 March 2026.\n",
                    sender, reader, addressed);
                for (const std::string& raw : {window_first, letterhead_first}) {
                    // As stored, and with its lines run together.
                    std::string one_line = raw;
                    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
                    for (const std::string& text : {finish_text(raw)->str(), finish_text(one_line)->str()}) {
                        SCOPED_TRACE(text);
                        const std::optional<std::string> found = document_sender(text, std::nullopt);
                        EXPECT_NE(found.value_or(""), reader);
                        if (raw == letterhead_first) {
                            EXPECT_TRUE(found.has_value());
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantoli
