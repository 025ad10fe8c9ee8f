#include "platform/Registry.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/AnsiText.h"
#include "platform/DrivePath.h"
#include "platform/Exception.h"

namespace plat {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The file's text as single-byte ANSI: regedit 5 writes UTF-16LE with a byte
// order mark; a hand-made file may be UTF-8 with a mark, or plain ANSI.
std::optional<std::string> ReadFileAsAnsi(const std::string& path) {
  std::ifstream in(ResolvePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string bytes = buffer.str();
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    return ConvertToAnsi(bytes.substr(2), "UTF-16LE");
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return ConvertToAnsi(bytes.substr(3), "UTF-8");
  }
  return bytes;
}

// The two text formats the file may be in. regedit's export names keys in
// full and escapes only '\\' and '"'; a Wine prefix's own system.reg names
// keys relative to the machine hive and escapes as C does.
enum class TFormat { kRegedit, kWine };

// The line of a Wine registry file that names the hive its keys are in.
constexpr const char* kWineRootLine = ";; All keys relative to ";

std::optional<TFormat> FormatOf(const std::string& firstLine) {
  if (firstLine == "Windows Registry Editor Version 5.00" || firstLine == "REGEDIT4")
    return TFormat::kRegedit;
  if (firstLine == "WINE REGISTRY Version 2") return TFormat::kWine;
  return std::nullopt;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The ANSI text of the UTF-16 code unit `code`, written by Wine as \xHHHH.
std::string AnsiOfCodeUnit(unsigned code) {
  if (code >= 0xD800 && code <= 0xDFFF) return "?";  // half a pair: no character of its own
  std::string utf8;
  if (code < 0x80) {
    utf8.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    utf8 = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  } else {
    utf8 = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
  }
  return code < 0x80 ? utf8 : ConvertToAnsi(utf8, "UTF-8");
}

// The character a Wine escape stands for, s[pos] being the character after
// the '\\'; leaves pos on the escape's last character.
std::string WineEscape(const std::string& s, std::size_t& pos) {
  const char c = s[pos];
  switch (c) {
    case 'a':
      return "\a";
    case 'b':
      return "\b";
    case 'e':
      return "\x1B";
    case 'f':
      return "\f";
    case 'n':
      return "\n";
    case 'r':
      return "\r";
    case 't':
      return "\t";
    case 'v':
      return "\v";
    default:
      break;
  }
  if (c == 'x') {  // up to four hexadecimal digits: a UTF-16 code unit
    unsigned code = 0;
    int digits = 0;
    for (; digits < 4 && pos + 1 < s.size() && HexDigitValue(s[pos + 1]) >= 0; ++digits) {
      code = code * 16 + static_cast<unsigned>(HexDigitValue(s[++pos]));
    }
    return digits == 0 ? "x" : AnsiOfCodeUnit(code);
  }
  if (c >= '0' && c <= '7') {  // up to three octal digits
    unsigned code = static_cast<unsigned>(c - '0');
    for (int digits = 1; digits < 3 && pos + 1 < s.size() && s[pos + 1] >= '0' && s[pos + 1] <= '7';
         ++digits) {
      code = code * 8 + static_cast<unsigned>(s[++pos] - '0');
    }
    return AnsiOfCodeUnit(code);
  }
  return std::string(1, c);  // '\\', '"', '[', ']' and others stand as they are
}

// Reads text starting at s[pos] up to the unescaped `close`, leaving pos after
// it. Returns nullopt when `close` does not follow.
std::optional<std::string> ReadUntil(const std::string& s, std::size_t& pos, char close,
                                     TFormat format) {
  std::string out;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == close) {
      ++pos;
      return out;
    }
    if (c != '\\' || pos + 1 >= s.size()) {
      out.push_back(c);
    } else if (format == TFormat::kWine) {
      ++pos;
      out += WineEscape(s, pos);
    } else {
      out.push_back(
          s[++pos]);  // regedit escapes only '\\' and '"': the next character stands as is
    }
  }
  return std::nullopt;
}

// Reads a quoted string starting at s[pos] == '"'; leaves pos after the
// closing quote. Returns nullopt when the quote is not closed.
std::optional<std::string> ReadQuoted(const std::string& s, std::size_t& pos, TFormat format) {
  ++pos;
  return ReadUntil(s, pos, '"', format);
}

// The full name of the key a "[...]" line opens, in upper case without a
// trailing '\\'. regedit writes the name as it is, then nothing; Wine escapes
// it, names it relative to HKEY_LOCAL_MACHINE and follows it with a time stamp.
std::string KeyOfLine(const std::string& line, TFormat format) {
  std::string name;
  if (format == TFormat::kWine) {
    std::size_t pos = 1;
    name = "HKEY_LOCAL_MACHINE\\" + ReadUntil(line, pos, ']', format).value_or(line.substr(1));
  } else {
    const auto close = line.rfind(']');
    name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  name = Upper(name);
  while (!name.empty() && name.back() == '\\') name.pop_back();
  return name;
}

}  // namespace

std::string TRegistry::FileName() { return QelPrefix() + "/system.reg"; }

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  values_.reset();
  const auto text = ReadFileAsAnsi(FileName());
  if (!text) return false;

  std::string wanted = Upper("HKEY_LOCAL_MACHINE\\" + key);
  while (!wanted.empty() && wanted.back() == '\\') wanted.pop_back();
  std::string redirected;
  if (wanted.rfind("HKEY_LOCAL_MACHINE\\SOFTWARE\\", 0) == 0) {
    redirected = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE\\" + wanted.substr(28);
  }

  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto format = FormatOf(line);
  if (!format) return false;

  std::map<std::string, std::optional<std::string>> found, foundRedirected;
  bool haveKey = false, haveRedirected = false;
  std::map<std::string, std::optional<std::string>>* current = nullptr;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Wine's user.reg holds keys relative to a user's hive: not the machine's.
    if (*format == TFormat::kWine && line.rfind(kWineRootLine, 0) == 0 &&
        line.compare(std::strlen(kWineRootLine), std::string::npos, "\\\\Machine") != 0) {
      return false;
    }
    if (!line.empty() && line[0] == '[') {
      const std::string name = KeyOfLine(line, *format);
      current = nullptr;
      if (name == wanted) {
        current = &found;
        haveKey = true;
      } else if (!redirected.empty() && name == redirected) {
        current = &foundRedirected;
        haveRedirected = true;
      }
      continue;
    }
    if (current == nullptr || line.empty() || line[0] != '"') continue;
    std::size_t pos = 0;
    const auto name = ReadQuoted(line, pos, *format);
    if (!name || pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    // Wine writes an expandable string as str(2):"..." in the clear (regedit
    // writes hex(2): bytes, which are no string here); its text is the value.
    if (*format == TFormat::kWine && line.compare(pos, 7, "str(2):") == 0) pos += 7;
    if (pos < line.size() && line[pos] == '"') {
      const auto value = ReadQuoted(line, pos, *format);
      if (value) (*current)[Upper(*name)] = *value;
    } else if (line.compare(pos, std::string::npos, "-") == 0) {
      current->erase(Upper(*name));  // "Name"=- deletes the value
    } else {
      (*current)[Upper(*name)] = std::nullopt;
    }
  }
  if (haveKey)
    values_ = std::move(found);
  else if (haveRedirected)
    values_ = std::move(foundRedirected);
  return values_.has_value();
}

void TRegistry::CloseKey() { values_.reset(); }

bool TRegistry::ValueExists(const std::string& name) const {
  return values_ && values_->count(Upper(name)) != 0;
}

std::string TRegistry::ReadString(const std::string& name) const {
  if (!ValueExists(name)) throw Exception("Invalid registry value '" + name + "'");
  const auto& value = values_->at(Upper(name));
  if (!value) throw Exception("Invalid data type for '" + name + "'");
  return *value;
}

}  // namespace plat
