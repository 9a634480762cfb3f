/*
 * Keeps a command line as a program, an ordered list of name/value switch pairs that may repeat,
 * and plain arguments. InitFromArgv and InitFromString parse text into these; GetArgv and
 * GetCommandLineString write them back with all switches before all arguments. Lookups give the
 * last value of a repeated switch, and RemoveSwitch drops every copy.
 */
#include <algorithm>
#include <sstream>

#include "include/cef_command_line.h"

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  switches_.clear();
  arguments_.clear();
  program_ = argc > 0 && argv[0] ? CefString(argv[0]) : CefString();
  bool only_args = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    // A switch needs at least three characters and a leading "--", so "-x" is an argument; a bare
    // "--" is not kept and sets only_args, after which no token is read as a switch.
    if (only_args || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      if (a == "--") {
        only_args = true;
        continue;
      }
      arguments_.push_back(a);
      continue;
    }
    std::string body = a.substr(2);
    // Split at the first '=', so "--k=a=b" gives k with value "a=b"; without '=' the value is
    // empty.
    size_t eq = body.find('=');
    if (eq == std::string::npos)
      switches_.emplace_back(body, "");
    else
      switches_.emplace_back(body.substr(0, eq), body.substr(eq + 1));
  }
}

void CefCommandLine::InitFromString(const CefString& command_line) {
  // Splits on whitespace only, with no quoting; the first word becomes the program.
  std::istringstream in(command_line.ToString());
  std::vector<std::string> parts;
  std::string p;
  while (in >> p) parts.push_back(p);
  std::vector<const char*> argv;
  for (const auto& s : parts) argv.push_back(s.c_str());
  InitFromArgv(static_cast<int>(argv.size()), argv.data());
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() {
  CefRefPtr<CefCommandLine> c = CreateCommandLine();
  c->program_ = program_;
  c->switches_ = switches_;
  c->arguments_ = arguments_;
  return c;
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) {
  argv.clear();
  argv.push_back(program_);
  for (const auto& [name, value] : switches_)
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  for (const auto& a : arguments_) argv.push_back(a);
}

CefString CefCommandLine::GetCommandLineString() {
  std::vector<CefString> argv;
  GetArgv(argv);
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    out += argv[i].ToString();
  }
  return out;
}

bool CefCommandLine::HasSwitch(const CefString& name) {
  const std::string n = name.ToString();
  return std::any_of(switches_.begin(), switches_.end(), [&](const auto& s) { return s.first == n; });
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
  const std::string n = name.ToString();
  // Searched from the end so the last of repeated switches wins, as GetSwitches' map assignment
  // also gives.
  for (auto it = switches_.rbegin(); it != switches_.rend(); ++it)
    if (it->first == n) return it->second;
  return CefString();
}

void CefCommandLine::GetSwitches(SwitchMap& switches) {
  switches.clear();
  for (const auto& [name, value] : switches_) switches[name] = value;
}

void CefCommandLine::AppendSwitch(const CefString& name) { switches_.emplace_back(name.ToString(), ""); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
  switches_.emplace_back(name.ToString(), value.ToString());
}

void CefCommandLine::RemoveSwitch(const CefString& name) {
  const std::string n = name.ToString();
  switches_.erase(std::remove_if(switches_.begin(), switches_.end(), [&](const auto& s) { return s.first == n; }),
                  switches_.end());
}
