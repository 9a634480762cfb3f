// A process command line: program, switches in order, then arguments.
#pragma once

#include <vector>

#include "include/cef_base.h"

class CefCommandLine : public CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();

  void InitFromArgv(int argc, const char* const* argv);
  void InitFromString(const CefString& command_line);
  CefRefPtr<CefCommandLine> Copy();

  void GetArgv(std::vector<CefString>& argv);
  // The program followed by "--name" or "--name=value" per switch, then the arguments.
  CefString GetCommandLineString();
  CefString GetProgram() { return program_; }
  void SetProgram(const CefString& program) { program_ = program; }

  bool HasSwitches() { return !switches_.empty(); }
  bool HasSwitch(const CefString& name);
  CefString GetSwitchValue(const CefString& name);
  void GetSwitches(SwitchMap& switches);
  void AppendSwitch(const CefString& name);
  void AppendSwitchWithValue(const CefString& name, const CefString& value);
  void RemoveSwitch(const CefString& name);

  bool HasArguments() { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) { arguments = arguments_; }
  void AppendArgument(const CefString& argument) { arguments_.push_back(argument); }

 private:
  CefCommandLine() = default;
  ~CefCommandLine() override = default;

  CefString program_;
  // In the order they were added; a repeated switch stays twice, the last value wins.
  std::vector<std::pair<std::string, std::string>> switches_;
  ArgumentList arguments_;

  IMPLEMENT_REFCOUNTING(CefCommandLine);
};
