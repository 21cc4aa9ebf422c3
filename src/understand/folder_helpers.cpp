#include "understand/folder_helpers.h"

#include <string>
#include <system_error>
#include <vector>

#include "understand/name_tokens.h"

namespace vantoli {

namespace fs = std::filesystem;

size_t count_phrase_matches(std::string_view text, std::string_view phrase) {
    if (phrase.size() < 3) {
        return 0;
    }
    const std::vector<std::string_view> words = split_words(text);

    size_t count = 0;
    size_t i = 0;
    while (i < words.size()) {
        size_t length = 0;
        size_t used = 0;
        for (size_t w = i; w < words.size(); ++w) {
            // The buffer so far is a beginning of the phrase, so comparing the
            // next word in place stands for appending it.
            std::string_view word = words[w];
            if (length + word.size() > phrase.size() || phrase.substr(length, word.size()) != word) {
                break;
            }
            length += word.size();
            if (length == phrase.size()) {
                used = w - i + 1;
                break;
            }
        }
        if (used > 0) {
            ++count;
            i += used;
        } else {
            ++i;
        }
    }
    return count;
}

}  // namespace vantoli
