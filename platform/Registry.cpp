#include "platform/Registry.h"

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

// Reads a quoted string starting at s[pos] == '"'; leaves pos after the
// closing quote. Returns nullopt when the quote is not closed.
std::optional<std::string> ReadQuoted(const std::string& s, std::size_t& pos) {
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    // regedit escapes only '\' and '"': the character after a '\' stands as is.
    out.push_back(c == '\\' && pos + 1 < s.size() ? s[++pos] : c);
  }
  return std::nullopt;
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
  if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") return false;

  std::map<std::string, std::optional<std::string>> found, foundRedirected;
  bool haveKey = false, haveRedirected = false;
  std::map<std::string, std::optional<std::string>>* current = nullptr;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      const auto close = line.rfind(']');
      std::string name = Upper(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      while (!name.empty() && name.back() == '\\') name.pop_back();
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
    const auto name = ReadQuoted(line, pos);
    if (!name || pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    if (pos < line.size() && line[pos] == '"') {
      const auto value = ReadQuoted(line, pos);
      if (value) (*current)[Upper(*name)] = *value;
    } else if (line.compare(pos, std::string::npos, "-") == 0) {
      current->erase(Upper(*name));  // "Name"=- deletes the value
    } else {
      (*current)[Upper(*name)] = std::nullopt;
    }
  }
  if (haveKey) values_ = std::move(found);
  else if (haveRedirected) values_ = std::move(foundRedirected);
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
