// The shader script reader (see ShaderScript.h): tokens separated by white space, // and /* */
// comments, braces around a shader and around each of its stages.
#include "converter/gamedata/ShaderScript.h"

#include "converter/gamedata/Pk3.h"

#include <cstdlib>
#include <vector>

namespace {

class Tokens {
public:
    explicit Tokens(const std::string& text) : text_(text) {}

    // The next token, "" at the end; newLine tells whether a line break came before it.
    std::string Next(bool& newLine) {
        newLine = false;
        for (;;) {
            while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) <= ' ') {
                if (text_[at_] == '\n')
                    newLine = true;
                at_++;
            }
            if (text_.compare(at_, 2, "//") == 0) {
                while (at_ < text_.size() && text_[at_] != '\n')
                    at_++;
            } else if (text_.compare(at_, 2, "/*") == 0) {
                size_t end = text_.find("*/", at_ + 2);
                at_ = end == std::string::npos ? text_.size() : end + 2;
            } else {
                break;
            }
        }
        if (at_ >= text_.size())
            return "";
        if (text_[at_] == '{' || text_[at_] == '}')
            return std::string(1, text_[at_++]);
        size_t start = at_;
        if (text_[at_] == '"') {
            size_t end = text_.find('"', at_ + 1);
            size_t stop = end == std::string::npos ? text_.size() : end;
            at_ = end == std::string::npos ? text_.size() : end + 1;
            return text_.substr(start + 1, stop - start - 1);
        }
        while (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ' && text_[at_] != '{' &&
               text_[at_] != '}')
            at_++;
        return text_.substr(start, at_ - start);
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

int ParseSize(const std::string& token) {
    long v = std::strtol(token.c_str(), nullptr, 10);
    return v > 0 && v <= 65536 ? int(v) : 0;
}

} // namespace

void ParseShaderScript(const std::string& text, std::unordered_map<std::string, ShaderSizeHints>& hints) {
    Tokens tokens(text);
    bool newLine = false;
    for (;;) {
        std::string name = tokens.Next(newLine);
        if (name.empty())
            return;
        if (name == "{" || name == "}")
            continue;   // damage: skip until the next name
        std::string open = tokens.Next(newLine);
        if (open != "{")
            return;
        ShaderSizeHints shader;
        int depth = 1;
        int stages = 0;
        // One line's tokens, gathered to be read when the line is complete.
        std::vector<std::string> line;
        auto readLine = [&]() {
            if (line.empty())
                return;
            std::string key = GamePathKey(line[0]);
            if (depth == 1) {
                if (key == "q3map_texturesize" && line.size() >= 3) {
                    shader.textureWidth = ParseSize(line[1]);
                    shader.textureHeight = ParseSize(line[2]);
                    if (!shader.textureWidth || !shader.textureHeight)
                        shader.textureWidth = shader.textureHeight = 0;
                } else if (key == "qer_editorimage" && line.size() >= 2) {
                    shader.editorImage = line[1];
                }
            } else if (depth == 2 && stages == 1 && shader.firstStageImage.empty()) {
                std::string image;
                if ((key == "map" || key == "clampmap") && line.size() >= 2)
                    image = line[1];
                else if (key == "animmap" && line.size() >= 3)
                    image = line[2];
                if (!image.empty() && image[0] != '$' && image[0] != '*')
                    shader.firstStageImage = image;
            }
            line.clear();
        };
        while (depth > 0) {
            std::string token = tokens.Next(newLine);
            if (newLine)
                readLine();
            if (token.empty()) {
                readLine();
                break;
            }
            if (token == "{") {
                readLine();
                depth++;
                if (depth == 2)
                    stages++;
            } else if (token == "}") {
                readLine();
                depth--;
            } else {
                line.push_back(token);
            }
        }
        hints.emplace(GamePathKey(name), shader);
        if (depth > 0)
            return;
    }
}
