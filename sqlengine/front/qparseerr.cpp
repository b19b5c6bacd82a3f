#include "qparseerr.h"

#include <cstdio>
#include <cstring>

#include "qcodes.h"
#include "qerror.h"

namespace sqlengine {

void RaiseParseError(DBIResult code) {
    Raise(code);
}

namespace {

struct PostState {
    DBIResult code = QERR_PARSEDEFAULT;
    std::uint32_t context = QCTX_QUOTEDTEXT;
    std::uint32_t language = 0;
};

// Saves one text, cut to 127 characters, with the store's protection lifted around the save.
void SaveText(const PostState& state, const char* text, bool ansi) {
    char cut[ERROR_TEXT_MAX + 1];
    std::snprintf(cut, sizeof cut, "%.127s", text == nullptr ? "" : text);
    bool wasProtected = OsControlError(ERRCTL_QUERY) == 1;
    if (ansi) {
        OsSaveAnsiError(1, state.code, state.context, cut);
    } else {
        OsSaveErrorByLang(1, state.code, state.context, cut, state.language);
    }
    if (wasProtected) OsControlError(ERRCTL_PROTECT);
}

const char* TextOf(std::uintptr_t word) {
    return reinterpret_cast<const char*>(word);
}

} // namespace

void PostParseError(std::initializer_list<std::uintptr_t> items) {
    PostState state;
    const std::uintptr_t* word = items.begin();
    const std::uintptr_t* end = items.end();
    auto take = [&](std::uintptr_t& value) {
        if (word == end) return false;
        value = *word++;
        return true;
    };
    std::uintptr_t tag = 0;
    std::uintptr_t value = 0;
    while (take(tag)) {
        switch (tag) {
        case kTagCode:
            if (take(value)) state.code = static_cast<DBIResult>(value);
            break;
        case kTagContext:
            if (take(value)) state.context = static_cast<std::uint32_t>(value);
            break;
        case kTagLanguage:
            if (take(value)) state.language = static_cast<std::uint32_t>(value);
            break;
        case kTagAnsiText:
            if (take(value)) SaveText(state, TextOf(value), true);
            break;
        case kTagText:
        case kTagLangText:
            if (take(value)) SaveText(state, TextOf(value), false);
            break;
        case kTagCounted: {
            // The caller's text is left as it is: the cut copy is made here.
            std::uintptr_t length = 0;
            if (!take(length) || !take(value)) break;
            char counted[ERROR_TEXT_MAX + 1] = {};
            const char* text = TextOf(value);
            if (text != nullptr) {
                std::size_t keep = strnlen(text, length < ERROR_TEXT_MAX ? length : ERROR_TEXT_MAX);
                std::memcpy(counted, text, keep);
            }
            SaveText(state, counted, false);
            break;
        }
        case kTagInteger:
            if (take(value)) {
                char number[16];
                std::snprintf(number, sizeof number, "%d", static_cast<int>(value));
                SaveText(state, number, false);
            }
            break;
        case kTagJoined: {
            std::uintptr_t count = 0;
            if (!take(count)) break;
            char joined[ERROR_TEXT_MAX + 1] = {};
            std::size_t used = 0;
            for (std::uintptr_t i = 0; i < count && take(value); ++i) {
                const char* text = TextOf(value);
                used += static_cast<std::size_t>(std::snprintf(joined + used, sizeof joined - used,
                                                               "%s ", text == nullptr ? "" : text));
                if (used >= ERROR_TEXT_MAX) used = ERROR_TEXT_MAX;
            }
            SaveText(state, joined, false);
            break;
        }
        default:
            break; // tags without value words
        }
    }
    RaiseParseError(state.code);
}

} // namespace sqlengine
