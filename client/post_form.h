#pragma once

#include <map>
#include <string>

// A script that submits a hidden form with the fields to the target by POST.
std::string BuildPostFormScript(const std::string& target, const std::map<std::string, std::string>& fields);
