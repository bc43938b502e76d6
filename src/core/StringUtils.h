#pragma once

#include <string>
#include <vector>

// Byte-wise text helpers in the C locale. Configuration names compare case-blind.
bool icompare_pred(unsigned char a, unsigned char b);
bool string_compare(const std::string& a, const std::string& b);
bool string_find(const std::string& text, const std::string& search);
std::string string_tolower(const std::string& text);
std::string string_tolower(std::string& text);
std::string string_toupper(const std::string& text);
std::string string_toupper(std::string& text);
std::string trim(const std::string& text);
std::string getDigits(const std::string& text);
std::string ReplaceString(std::string text, const std::string& search, const std::string& replace);
std::vector<std::string> string_split(const std::string& text, char delimiter);
std::vector<std::string> string_split(const std::string& text, const std::string& delimiters);
// Outside text made safe to place inside HTML: & < > " and ' become entities.
std::string html_escape(const std::string& text);
