#pragma once
// What an oligo source yields, as one text the harnesses compare: every
// oligo with its name and the scores of every base at each of its positions
// (positions past a read are left out: a quality-value reader keeps there
// what earlier lines left); then how the reading ended (the end, or the
// failure).

#include <cstring>
#include <optional>
#include <string>

#include "Misc/OligoSources.h"
#include "support/FuzzSupport.h"

struct OligoTranscript {
  std::string text;
  std::optional<FuzzFailure> failure;

  bool operator==(const OligoTranscript& other) const {
    return text == other.text && sameFailure(failure, other.failure);
  }
};

inline void appendScores(std::string& text, const ScoreSource& scores, unsigned cycles = maxSeqSize) {
  for (unsigned base = 0; base < numDifferentBases; ++base)
    for (unsigned cycle = 0; cycle < cycles && cycle < maxSeqSize; ++cycle) {
      BaseScore score = scores.getScore(base, cycle);
      text.append(reinterpret_cast<const char*>(&score), sizeof score);
    }
}

// Reads `source` from where it stands to its end (or its failure); a second
// call at the end must give null again. `wholeTable`: the scores of every
// position at the end as well, for sources read alike from the start.
inline OligoTranscript transcribe(OligoSource& source, const ScoreSource* scores, bool wholeTable = false) {
  OligoTranscript transcript;
  transcript.failure = catchFailure([&] {
    while (const char* oligo = source.getNextOligo()) {
      const char* name = source.getLastName();
      transcript.text.append(oligo).append("|").append(name ? name : "(null)").append("\n");
      if (std::string(source.getLastOligo()) != oligo) fuzzFinding("getLastOligo differs from getNextOligo");
      if (scores) appendScores(transcript.text, *scores, static_cast<unsigned>(std::strlen(oligo)));
    }
    if (source.getNextOligo() != nullptr) fuzzFinding("an oligo after the end");
    if (scores && wholeTable) appendScores(transcript.text, *scores);
  });
  return transcript;
}
