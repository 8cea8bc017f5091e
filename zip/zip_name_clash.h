#pragma once
// Entries that a card would take for one file or folder. A FAT or exFAT card tells no cases
// apart, and the card's file systems drop trailing dots and spaces, so "A.TXT" and "a.txt", or
// "Private/x" and "private/y", land in one place there: the second entry's bytes replace the
// first's, or one folder gets whichever spelling came first, and one package would make another
// card on a host that keeps cases. Such a package is refused as a whole, before anything is
// written.
//
// Names are compared as the entries' decoded and sanitised names, '/' and '\' both separators,
// empty and "." segments passed over (the folder walk passes over them too). Two names clash
// when they fold alike (below) and are not the same folder spelled the same way; when one is a
// file and names a folder of the other ("a" and "A/b"); or when a folder they share is spelled
// two ways. An exact duplicate is a clash too, unless both are folder entries.
//
// The folding: each segment loses its trailing dots and spaces, then every UTF-16 unit becomes
// its simple upper case (Unicode's one-to-one mapping, UCD 14, of the Basic Multilingual Plane;
// surrogates stay). That is the rule by which Windows compares long names on FAT and NTFS, and
// the rule behind the up-case table that exFAT volumes carry (the table a formatter writes maps
// the BMP by the same simple mapping); it reaches far beyond ASCII ("ü" and "Ü", "ω" and "Ω").
// No normalisation: FAT and exFAT keep a precomposed "ü" and "u" with a combining mark apart.
// Where a driver folds less (ASCII only), the folding here refuses a package that would have
// fitted that card, never the other way round.
//
// Memory grows with the names' total length (two copies of each) and time with n log n name
// comparisons: the names are sorted by their folded form, so that every clash lies between
// neighbours.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

// The simple upper case of one UTF-16 unit, as the card folds it.
char16_t CardUpperCase(char16_t unit);

class CardNameClashes {
 public:
  // An entry's sanitised name, and whether it is a folder entry. An empty name (the base folder
  // itself) takes no part.
  void Add(std::int32_t index, std::u16string_view name, bool folder);
  // The indexes of two entries the card would take for one file or folder, the lower first;
  // the pair found first in folded order. Nothing when there is none.
  std::optional<std::pair<std::int32_t, std::int32_t>> Find();

 private:
  struct Key {
    std::int32_t index;
    bool folder;
    std::size_t foldedStart, foldedLength;
    std::size_t exactStart, exactLength;
  };
  std::u16string_view Folded(const Key& key) const;
  std::u16string_view Exact(const Key& key) const;
  bool Clash(const Key& first, const Key& second) const;

  // Each name's segments joined by NUL (a unit no decoded name holds), as written and folded.
  std::u16string exact_;
  std::u16string folded_;
  std::vector<Key> keys_;
};

}  // namespace zip
