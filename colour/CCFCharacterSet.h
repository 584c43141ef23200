// A set of Unicode characters made of range tables, optionally inverted, with
// single characters removed after the inversion.
#pragma once

#include <set>
#include <span>
#include <vector>

struct CCFCharacterRange {
  char32_t first;
  char32_t last;  // inclusive
};

std::span<const CCFCharacterRange> CCFPunctuationRanges();
std::span<const CCFCharacterRange> CCFDecimalDigitRanges();
std::span<const CCFCharacterRange> CCFWhiteSpaceAndNewlineRanges();
std::span<const CCFCharacterRange> CCFNewlineRanges();

class CCFCharacterSet {
 public:
  void addRanges(std::span<const CCFCharacterRange> ranges);
  void removeCharacter(char32_t c);
  void invert();
  bool characterIsMember(char32_t c) const;

 private:
  std::vector<std::span<const CCFCharacterRange>> tables_;
  std::set<char32_t> removed_;
  bool inverted_ = false;
};
