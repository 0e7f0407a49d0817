#pragma once
// The tool's operations. Each returns after doing its work or ends the
// process through fail() with a message on standard error.

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

struct Options;
class AtomicFile;

// Files written beside a form's output file, committed right after it.
using SideFiles = std::vector<std::unique_ptr<AtomicFile>>;

// Refuses, before anything is squashed, operands that cannot give one set per
// input: an empty target directory, an input path without a file name, and
// two inputs with the same file name (they would write the same set).
// `setName` (--set-name) names the set of the one input.
void checkSquashOperands(const std::string& targetDirectory, const std::vector<std::string>& inputPaths,
                         const std::string& setName = {});

// Squashes the FASTA file `inputPath` into the set targetDirectory/NAME.{2bpb,vld,idx},
// with NAME.extra unless `withExtras` is false, on up to `threads` threads
// (the set and every line printed are the same for any number). NAME is
// `setName` when given, "stdin" for the input "-" (standard input), else the
// input's file name; a stream ("-", a pipe) is read as its file would be.
void squash(const char* targetDirectory, const char* inputPath, bool withExtras, unsigned threads,
            const std::string& setName = {});

// Writes the set at `basePath` (without suffix) back as FASTA on standard
// output, decoding on one thread while another writes when `threads` > 1.
void unsquash(const char* basePath, unsigned threads);

// Reports the size of every squashed set in the open directory `directory`
// (opened from `directoryPath`) as XML on standard output, then closes it.
void outputSizesToXML(const char* directoryPath, DIR* directory);

// --fetch: the regions of options.operands[1..] (and of --regions/--bed files)
// of the set or directory of sets options.operands[0], as FASTA on standard
// output. Returns the exit status (1 when --continue passed over a bad region).
int fetchRegions(const Options& options);

// --list: one "name<TAB>length<TAB>valid bases" line per record of the set or
// of every set in the directory options.operands[0].
void listRecords(const Options& options);

// --records: the set options.operands[0] written back as one FASTA record per
// record, each under its header line at its line width, on up to
// threadsToUse(options.threads) threads.
// With options.fai, the index of the FASTA written (options.outputPath +
// ".fai", as samtools faidx makes it) goes into `sideFiles`, written and
// ready to be committed once the FASTA is in place.
void writeRecords(const Options& options, SideFiles& sideFiles);

// --per-record: every record of every input of options.operands[1..] squashed
// into its own set in the directory options.operands[0]. Returns the exit status.
int squashPerRecord(const Options& options);

// --2bit: every record of the inputs options.operands (FASTA files, .2bit
// files, sets or directories of sets), in order, written into the one .2bit
// file options.twoBitOutput. Returns the exit status.
int writeTwoBitFile(const Options& options);

// --catalog: the catalog of the directory options.operands[0], made from
// every set and genome in it (Misc/FolderCatalog.h).
void writeFolderCatalog(const Options& options);
// After a squash into `directory`: its catalog, when it has one, brought up
// to date with the sets and genomes `written` (their names in the folder)
// and any others added or removed since it was made; a catalog that cannot be
// kept is left stale, with a warning.
void keepFolderCatalog(const std::string& directory, const std::vector<std::string>& written);

// --dict: a sequence dictionary of the set or of every set in the directory
// options.operands[0]: an @HD line, then per record "@SQ SN:name LN:length
// M5:md5 UR:uri" (tab-separated; UR options.uri, or file:// and the set's
// absolute base path).
void writeDictionary(const Options& options);

// --digests: per record "name<TAB>length<TAB>md5<TAB>SQ.sha512t24u".
void writeDigests(const Options& options);

// --sizes: per record "name<TAB>length", a chrom.sizes file.
void writeSizes(const Options& options);

// --stats: a header line, then one line of figures for the set or the whole
// directory of sets options.operands[0] (options.byRecord: one per record).
void writeStatistics(const Options& options);

// --mask-bed, --n-bed (options.form): the lower-case runs or the N runs of
// every record as BED lines "name<TAB>begin<TAB>end".
void writeBlockBed(const Options& options);
