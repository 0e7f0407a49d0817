#include "support/FastaRecords.h"

#include <algorithm>
#include <filesystem>
#include <random>

std::string variedFasta() {
  std::mt19937 random(11);
  auto bases = [&](size_t n, const char* alphabet, size_t letters) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[random() % letters];
    return s;
  };
  auto lines = [](const std::string& sequence, size_t width) {
    std::string s;
    for (size_t at = 0; at < sequence.size(); at += width) s += sequence.substr(at, width) + "\n";
    return s;
  };
  std::string text = ">chr1 first record\n" + lines(bases(120000, "ACGTN", 5), 60);
  text += ">chr2\tsecond\n" + lines(bases(5000, "acgtACGT", 8), 70) + "\nACGT\n";
  text += ">empty\n";
  text += ">chrM mitochondrion\n" + lines(bases(70000, "ACGTRYKM", 8), 61);
  text += ">last\nACGTNNACGT";
  return text;
}

std::vector<SplitRecord> splitRecords(const std::string& text) {
  std::vector<SplitRecord> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t next = text.find("\n>", start);
    next = next == std::string::npos ? text.size() : next + 1;
    const std::string record = text.substr(start, next - start);
    const size_t nameStart = record[0] == '>' ? 1 : 0;
    records.push_back({record.substr(nameStart, record.find_first_of(" \t\n", nameStart) - nameStart), record});
    start = next;
  }
  return records;
}

std::vector<ShownRecord> shownRecords(const std::string& text) {
  std::vector<ShownRecord> records;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string raw = text.substr(at, end - at);
    std::string line = raw;
    if (end < text.size() && line.ends_with('\r')) line.pop_back();  // a CR LF line end
    at = end + 1;
    if (records.empty() || line.starts_with('>')) {
      std::string name = line.substr(line.starts_with('>') ? 1 : 0);
      name.erase(0, std::min(name.find_first_not_of(" \t"), name.size()));
      records.push_back({name.substr(0, name.find_first_of(" \t")), raw, "", ""});
      continue;
    }
    for (const char c : line) {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const bool valid = upper == 'A' || upper == 'C' || upper == 'G' || upper == 'T';
      records.back().letters += c;
      records.back().upper += valid ? upper : 'N';
    }
  }
  return records;
}

std::string reverseComplement(const std::string& letters) {
  const std::string from = "ACGTRYKMBVDHacgtrykmbvdh", to = "TGCAYRMKVBHDtgcayrmkvbhd";
  std::string out(letters.rbegin(), letters.rend());
  for (char& c : out)
    if (const size_t at = from.find(c); at != std::string::npos) c = to[at];
  return out;
}

std::string fastaLines(const std::string& header, const std::string& letters, size_t width) {
  std::string text = ">" + header + "\n";
  if (width == 0) return letters.empty() ? text : text + letters + "\n";
  for (size_t i = 0; i < letters.size(); i += width) text += letters.substr(i, width) + "\n";
  return text;
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}


std::string wellFormedFasta(std::mt19937& rng, int records, const std::string& alphabet) {
  std::string text;
  std::uniform_int_distribution<int> length(1, 700), width(8, 80);
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  for (int i = 0; i < records; ++i) {
    std::string letters;
    for (int k = length(rng); k > 0; --k) letters += alphabet[letter(rng)];
    text += fastaLines("rec" + std::to_string(i) + (i % 2 ? " description" : ""), letters,
                       static_cast<size_t>(width(rng)));
  }
  return text;
}
