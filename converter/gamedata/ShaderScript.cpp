// The shader script reader (see ShaderScript.h): tokens separated by white space, // and /* */
// comments, braces around a shader and around each of its stages.
#include "converter/gamedata/ShaderScript.h"

#include "converter/gamedata/Pk3.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A token: where it starts in the text and how long it is (no copy is made).
struct Token {
    const char* at = nullptr;
    size_t length = 0;

    bool Empty() const { return length == 0; }
    bool Is(char c) const { return length == 1 && at[0] == c; }
    std::string Text() const { return std::string(at, length); }
    // Whether the token equals word (lower-case letters) ignoring ASCII case.
    bool IsWord(const char* word) const {
        size_t n = std::strlen(word);
        if (n != length)
            return false;
        for (size_t i = 0; i < n; i++) {
            char c = at[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != word[i])
                return false;
        }
        return true;
    }
};

class Tokens {
public:
    explicit Tokens(const std::string& text) : text_(text.data()), size_(text.size()) {}

    // The next token, empty at the end; newLine tells whether a line break came before it.
    Token Next(bool& newLine) {
        newLine = false;
        for (;;) {
            while (at_ < size_ && static_cast<unsigned char>(text_[at_]) <= ' ') {
                if (text_[at_] == '\n')
                    newLine = true;
                at_++;
            }
            if (at_ + 1 < size_ && text_[at_] == '/' && text_[at_ + 1] == '/') {
                const void* end = std::memchr(text_ + at_, '\n', size_ - at_);
                at_ = end ? size_t(static_cast<const char*>(end) - text_) : size_;
            } else if (at_ + 1 < size_ && text_[at_] == '/' && text_[at_ + 1] == '*') {
                size_t end = Find("*/", at_ + 2);
                at_ = end == npos ? size_ : end + 2;
            } else {
                break;
            }
        }
        if (at_ >= size_)
            return Token();
        if (text_[at_] == '{' || text_[at_] == '}')
            return Token{text_ + at_++, 1};
        size_t start = at_;
        if (text_[at_] == '"') {
            const void* end = std::memchr(text_ + at_ + 1, '"', size_ - at_ - 1);
            size_t stop = end ? size_t(static_cast<const char*>(end) - text_) : size_;
            at_ = end ? stop + 1 : size_;
            return Token{text_ + start + 1, stop - start - 1};
        }
        while (at_ < size_ && static_cast<unsigned char>(text_[at_]) > ' ' && text_[at_] != '{' && text_[at_] != '}')
            at_++;
        return Token{text_ + start, at_ - start};
    }

    // Goes past the '}' that closes the block whose '{' Next gave last, through the same tokens
    // Next would give one by one, without making them; false when the text ends first.
    bool SkipBlock() {
        int depth = 1;
        while (at_ < size_) {
            char c = text_[at_];
            if (static_cast<unsigned char>(c) <= ' ') {
                at_++;
            } else if (c == '/' && at_ + 1 < size_ && text_[at_ + 1] == '/') {
                const void* end = std::memchr(text_ + at_, '\n', size_ - at_);
                at_ = end ? size_t(static_cast<const char*>(end) - text_) : size_;
            } else if (c == '/' && at_ + 1 < size_ && text_[at_ + 1] == '*') {
                size_t end = Find("*/", at_ + 2);
                at_ = end == npos ? size_ : end + 2;
            } else if (c == '{') {
                depth++;
                at_++;
            } else if (c == '}') {
                at_++;
                if (--depth == 0)
                    return true;
            } else if (c == '"') {
                const void* end = std::memchr(text_ + at_ + 1, '"', size_ - at_ - 1);
                at_ = end ? size_t(static_cast<const char*>(end) - text_) + 1 : size_;
            } else {
                while (at_ < size_ && static_cast<unsigned char>(text_[at_]) > ' ' && text_[at_] != '{' &&
                       text_[at_] != '}')
                    at_++;
            }
        }
        return false;
    }

private:
    static constexpr size_t npos = size_t(-1);

    // Where two-character pair first occurs at or after from; npos when nowhere.
    size_t Find(const char* pair, size_t from) const {
        for (size_t i = from; i + 1 < size_; i++) {
            const void* hit = std::memchr(text_ + i, pair[0], size_ - 1 - i);
            if (!hit)
                return npos;
            i = size_t(static_cast<const char*>(hit) - text_);
            if (text_[i + 1] == pair[1])
                return i;
        }
        return npos;
    }

    const char* text_;
    size_t size_;
    size_t at_ = 0;
};

int ParseSize(const Token& token) {
    std::string text = token.Text();
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v > 0 && v <= 65536 ? int(v) : 0;
}

} // namespace

void ParseShaderScript(const std::string& text, ShaderHintTable& hints, const std::unordered_set<std::string>* wanted) {
    Tokens tokens(text);
    bool newLine = false;
    // One line's tokens, gathered to be read when the line is complete.
    std::vector<Token> line;
    for (;;) {
        Token name = tokens.Next(newLine);
        if (name.Empty())
            return;
        if (name.Is('{') || name.Is('}'))
            continue;   // damage: skip until the next name
        Token open = tokens.Next(newLine);
        if (!open.Is('{'))
            return;
        if (wanted && !wanted->count(GamePathKey(name.Text()))) {
            if (!tokens.SkipBlock())
                return;
            continue;
        }
        ShaderSizeHints shader;
        int depth = 1;
        int stages = 0;
        line.clear();
        auto readLine = [&]() {
            if (line.empty())
                return;
            const Token& key = line[0];
            if (depth == 1) {
                if (key.IsWord("q3map_texturesize") && line.size() >= 3) {
                    shader.textureWidth = ParseSize(line[1]);
                    shader.textureHeight = ParseSize(line[2]);
                    if (!shader.textureWidth || !shader.textureHeight)
                        shader.textureWidth = shader.textureHeight = 0;
                } else if (key.IsWord("qer_editorimage") && line.size() >= 2) {
                    shader.editorImage = line[1].Text();
                } else if (key.IsWord("q3map_surfacemodel") && line.size() >= 2) {
                    shader.models.surfaceModels.push_back(GamePathKey(line[1].Text()));
                } else if (key.IsWord("q3map_clipmodel")) {
                    shader.models.clipModel = true;
                } else if (key.IsWord("q3map_nonplanar")) {
                    shader.models.nonPlanar = true;
                } else if (key.IsWord("polygonoffset")) {
                    shader.models.polygonOffset = true;
                }
            } else if (depth == 2 && stages == 1 && shader.firstStageImage.empty()) {
                Token image;
                if ((key.IsWord("map") || key.IsWord("clampmap")) && line.size() >= 2)
                    image = line[1];
                else if (key.IsWord("animmap") && line.size() >= 3)
                    image = line[2];
                if (!image.Empty() && image.at[0] != '$' && image.at[0] != '*')
                    shader.firstStageImage = image.Text();
            }
            line.clear();
        };
        while (depth > 0) {
            Token token = tokens.Next(newLine);
            if (newLine)
                readLine();
            if (token.Empty()) {
                readLine();
                break;
            }
            if (token.Is('{')) {
                readLine();
                depth++;
                if (depth == 2)
                    stages++;
            } else if (token.Is('}')) {
                readLine();
                depth--;
            } else {
                line.push_back(token);
            }
        }
        hints.emplace(GamePathKey(name.Text()), shader);
        if (depth > 0)
            return;
    }
}
