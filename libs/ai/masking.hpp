// Masking of personal data before any text leaves the computer for the hosted model: IBANs,
// payment card numbers and national identity numbers (French social security, US social
// security, Canadian social insurance, UK National Insurance). Every letter and digit of a
// recognised identifier becomes "X"; its spaces, hyphens and full stops stay, so the masked text
// has the input's byte length and every offset points at the same place in both.
//
// Recognition is syntactic plus each identifier's own check (mod 97, Luhn, allocation rules):
//  - candidate runs start at an ASCII letter or digit and go on through letters, digits, spaces,
//    hyphens and full stops; letters are compared in upper case, so "fr76 3000 ..." is found as
//    "FR76 3000 ..." is;
//  - within a run, windows of up to 12 consecutive words (letter-and-digit stretches) and 34
//    compact characters are tried longest first from the first word not yet masked, against
//    IBAN, French number, Canadian number, US number, UK number and card, in that order;
//  - the Canadian number is taken grouped 3-3-3 or as one word of nine digits; the US number
//    only grouped 3-2-4 (it has no check digit to tell it from any nine-digit number).
// Linear in the text's length; never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyhand::ai {

struct MaskedText {
  std::string text;
  std::uint64_t ibans = 0;
  std::uint64_t cards = 0;
  std::uint64_t ids = 0;  // the four national numbers together
};

MaskedText mask_personal_data(std::string_view text);

}  // namespace tallyhand::ai
