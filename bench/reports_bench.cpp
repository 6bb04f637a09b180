// Report file reading: a 100 MB CSV report, a 50,000-row xlsx report, and the refusal of a
// ZIP bomb at the default archive limit; and report lines: tables of 10,000 to 1,000,000 rows
// read through their template. The peers read the same files in the same run:
// pandas.read_csv(dtype=str) and openpyxl in read-only mode (/usr/bin/python3; skipped when
// the module is missing), timed around the reading alone. The files are generated once, at the first benchmark,
// into a temporary folder that is removed at exit; set TALLYHAND_BENCH_KEEP=1 to keep it (its
// path is printed) and read the same files with other tools.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reports/file.hpp"
#include "reports/layout.hpp"
#include "reports/lines.hpp"
#include "reports/template.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A floor, not an exact size: csv_report stops at the first line that reaches it, so the file runs
// past it by less than one line. It counts decimal megabytes, while kBombBytes below is built from
// a binary shift.
constexpr std::size_t kCsvBytes = 100'000'000;
constexpr int kXlsxRows = 50'000;
// 600 shifted by 20 bits is 629,145,600 bytes. It has to stay above the reader's 512 MiB limit
// (536,870,912 bytes), or BM_RefuseZipBomb would have no refusal to time and would report an
// error.
constexpr std::uint64_t kBombBytes = std::uint64_t{600} << 20;

// The generators pick from this list with a literal 8 and from kCountries with a literal 10, so a
// change in either list's length needs those moduli changed as well.
const char* const kStores[] = {"Spotify", "Apple Music", "Deezer", "YouTube Music", "Amazon",
                               "Qobuz", "Tidal", "Napster"};
const char* const kCountries[] = {"FR", "BE", "CH", "CA", "DE", "US", "GB", "JP", "BR", "ES"};

// Each field cycles with its own period, so the text is the same on each run without any random
// source. Line i = 12345 has the ISRC FR-TLY-24-12345, title 2345, artist 345, store 1 (Apple
// Music), country 5 (US), quantity 27, amount 0,2345 and month 2024-10. The title holds the
// separator inside quotes, so a reader that splits on every semicolon would get too many columns.
std::string csv_report() {
  std::string text =
      "ISRC;UPC;Titre;Artiste;Magasin;Pays;Type;Quantit\xC3\xA9;Montant net;Devise;P\xC3\xA9riode\n";
  // The last line is added while the text is still below kCsvBytes and is shorter than 256
  // characters, so this one allocation holds the whole report and the string never moves while it
  // grows.
  text.reserve(kCsvBytes + 256);
  char line[256];
  for (unsigned i = 0; text.size() < kCsvBytes; ++i) {
    const int n = std::snprintf(
        line, sizeof line,
        "FR-TLY-24-%05u;3700000%06u;\"Titre ; num\xC3\xA9ro %u\";Artiste %u;%s;%s;Stream;%u;"
        "0,%04u;EUR;2024-%02u\n",
        i % 100000, i % 1000000, i % 5000, i % 800, kStores[i % 8], kCountries[i % 10],
        1 + i % 97, i % 10000, 1 + i % 12);
    // snprintf returns the length the line needs, without its terminator. That length is safe to
    // append only while the line fits the 256-byte buffer, which today's fields do by a wide
    // margin; a much longer field needs a larger buffer.
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

// A workbook as spreadsheet programs write it: shared strings for the texts, a date style.
std::vector<std::pair<std::string, std::string>> xlsx_parts() {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  // The ten headings come first and in column order, because the heading row below uses the column
  // number itself as the shared string index.
  std::vector<std::string> shared = {"ISRC", "Title", "Artist", "Store", "Country", "Quantity",
                                     "Net", "Currency", "Sale date", "Channel"};
  // Each group's first index is the table's size just before the group is added: titles start at
  // 10, artists at 2010, stores at 2310, countries at 2318, then EUR is 2328 and Stream 2329. A
  // text inserted later in the list is counted without further change, provided each size is still
  // taken before its group is pushed.
  const std::size_t titles = shared.size();
  for (int i = 0; i < 2000; ++i) shared.push_back("Title number " + std::to_string(i) + " & co");
  const std::size_t artists = shared.size();
  for (int i = 0; i < 300; ++i) shared.push_back("Artist " + std::to_string(i));
  const std::size_t stores = shared.size();
  for (const char* s : kStores) shared.push_back(s);
  const std::size_t countries = shared.size();
  for (const char* c : kCountries) shared.push_back(c);
  const std::size_t eur = shared.size();
  shared.push_back("EUR");
  const std::size_t stream = shared.size();
  shared.push_back("Stream");

  std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"" +
                      main + "\"><sheetData>";
  // Writes a cell of type "s", whose value is an index into the shared strings and not the text
  // itself. For example, ('B', 2, 10) gives cell B2 pointing at "Title number 0 & co".
  const auto text_cell = [&](char column, int row, std::size_t index) {
    sheet += "<c r=\"";
    sheet += column;
    sheet += std::to_string(row) + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
  };
  sheet += "<row r=\"1\">";
  for (std::size_t c = 0; c < 10; ++c) text_cell(static_cast<char>('A' + c), 1, c);
  sheet += "</row>";
  for (int i = 0; i < kXlsxRows; ++i) {
    // Spreadsheet rows count from 1 and row 1 holds the headings, so the first data row, i = 0, is
    // row 2 and the last is row 50,001.
    const int r = i + 2;
    const std::string n = std::to_string(r);
    // The ISRC differs on every row (10000 to 59999 at its end), so it is written inline rather
    // than shared. The reader thus meets both ways of storing text in one sheet.
    sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>FR-TLY-24-" +
             std::to_string(10000 + i) + "</t></is></c>";
    text_cell('B', r, titles + static_cast<std::size_t>(i % 2000));
    text_cell('C', r, artists + static_cast<std::size_t>(i % 300));
    text_cell('D', r, stores + static_cast<std::size_t>(i % 8));
    text_cell('E', r, countries + static_cast<std::size_t>(i % 10));
    sheet += "<c r=\"F" + n + "\"><v>" + std::to_string(1 + i % 97) + "</v></c>";
    // Numbers in the sheet's XML take a decimal point whatever the language. Starting the fraction
    // at 1000 keeps it at four digits: i = 1234 gives 234.2234.
    sheet += "<c r=\"G" + n + "\"><v>" + std::to_string(i % 1000) + "." +
             std::to_string(1000 + i % 9000) + "</v></c>";
    text_cell('H', r, eur);
    // A date is stored as a day number, and only its style tells it from a plain number: s="1"
    // selects the second entry of cellXfs in styles.xml, the one with numFmtId 14. The values run
    // over 365 consecutive days, then repeat.
    sheet += "<c r=\"I" + n + "\" s=\"1\"><v>" + std::to_string(45292 + i % 365) + "</v></c>";
    text_cell('J', r, stream);
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";

  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><sst xmlns=\"" +
                    main + "\" count=\"" + std::to_string(shared.size()) + "\" uniqueCount=\"" +
                    std::to_string(shared.size()) + "\">";
  for (const std::string& s : shared) {
    std::string escaped;
    // The ampersand in the titles is the one character of these texts that XML reserves. A text
    // with an angle bracket would need its own escape here, or the part would not parse.
    for (const char c : s) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    sst += "<si><t>" + escaped + "</t></si>";
  }
  sst += "</sst>";

  // The parts refer to one another by name: the workbook's r:id="rId1" is resolved through
  // workbook.xml.rels to worksheets/sheet1.xml, and the content types list the same paths.
  // Renaming a part means changing each of these places together.
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats."
       "org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
       "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
           ct + "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"" + ct + "worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" "
           "ContentType=\"" + ct + "sharedStrings+xml\"/><Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"" + ct + "styles+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
       "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
           "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
           rel + "\"><sheets><sheet name=\"Sales\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
           "</workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
       "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" "
           "Type=\"" + rel + "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + main +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
           "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
           "<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
           "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
           "</cellStyleXfs><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/sheet1.xml", sheet},
  };
}

// A member of zeros that libzip deflates as it goes, so that the bomb is never held unpacked.
zip_int64_t zeros_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
  // The state is the count of zeros still to give. It belongs to the caller and has to outlive
  // zip_close, since libzip calls this function while it writes the archive.
  auto* left = static_cast<std::uint64_t*>(state);
  switch (cmd) {
    // Opening sets the full count again, so a source opened more than once gives the same content
    // each time, and the caller's starting value does not matter.
    case ZIP_SOURCE_OPEN:
      *left = kBombBytes;
      return 0;
    case ZIP_SOURCE_READ: {
      // Gives no more than the buffer holds or than is left. Once the count is zero the read
      // returns 0, which libzip takes as the end of the member.
      const std::uint64_t n = std::min<std::uint64_t>(length, *left);
      std::fill_n(static_cast<char*>(data), n, '\0');
      *left -= n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = kBombBytes;
      return sizeof(zip_stat_t);
    }
    // The list of commands ends with -1. Seeking is not in it, so libzip reads the member as a
    // stream from start to end.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            -1);
    // Closing and freeing have nothing to release, because the counter is the caller's.
    default:
      return 0;
  }
}

// libzip is given pointers into `parts`, with 0 telling it not to free them, and reads the data
// only in zip_close. The strings must therefore live until this function returns, which a
// temporary passed as the argument does.
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& parts) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : parts) {
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0),
                 ZIP_FL_ENC_UTF_8);
  }
  zip_close(archive);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input files in both forms: on disk for the Python peers, which open them by path, and in
// memory for this program's readers, whose times then leave the disk out. The constructor makes
// and loads them all, and the destructor removes the folder.
struct Files {
  fs::path folder;
  Bytes csv, xlsx, bomb;

  Files() {
    // mkdtemp writes the name it chose over the X's, so it needs a string it may change and not a
    // literal.
    std::string templ = (fs::temp_directory_path() / "tallyhand-reports-bench-XXXXXX").string();
    folder = mkdtemp(templ.data());
    {
      // The block frees the 100 MB text before the workbook is built. The stream is a temporary
      // that closes at the end of its statement, so the file is complete when it is read back
      // below.
      const std::string text = csv_report();
      std::ofstream(folder / "report.csv", std::ios::binary).write(text.data(),
                                                                   static_cast<std::streamsize>(text.size()));
    }
    write_zip(folder / "report.xlsx", xlsx_parts());
    {
      // Declared before the archive is closed and in the same block, because zeros_source counts
      // down in it during zip_close. Its 0 is replaced by kBombBytes when the source is opened.
      std::uint64_t left = 0;
      int error = 0;
      zip_t* archive = zip_open((folder / "bomb.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
      zip_file_add(archive, "bomb.csv", zip_source_function(archive, zeros_source, &left),
                   ZIP_FL_ENC_UTF_8);
      zip_close(archive);
    }
    csv = read_file(folder / "report.csv");
    xlsx = read_file(folder / "report.xlsx");
    bomb = read_file(folder / "bomb.zip");
    if (std::getenv("TALLYHAND_BENCH_KEEP") != nullptr) {
      std::fprintf(stderr, "report files kept in %s\n", folder.c_str());
    }
  }

  ~Files() {
    if (std::getenv("TALLYHAND_BENCH_KEEP") == nullptr) fs::remove_all(folder);
  }
};

// The files are made at the first call, not at program start, so a run filtered to
// BM_RecogniseColumns, which builds its table itself, does not wait for them. Destruction at
// normal exit removes the folder.
const Files& files() {
  static const Files generated;
  return generated;
}

std::size_t row_count(const std::vector<tallyhand::reports::ReportTable>& tables) {
  std::size_t rows = 0;
  for (const auto& t : tables) rows += t.rows.size();
  return rows;
}

// Finds the line that begins with `field` and returns its number in KiB; stol skips the blanks
// before the number and stops at the unit. Pass the name with its colon, as in "VmRSS:", so that
// no longer name matches and the number follows directly. A field that is not there gives 0.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// Peak memory of a step, beyond what the process held before it: the kernel's high-water
// mark is reset first.
void reset_peak_resident_size() { std::ofstream("/proc/self/clear_refs") << "5"; }

void read_and_count(benchmark::State& state, const Bytes& bytes) {
  std::size_t rows = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Hands freed memory back to the system before the starting size is taken. Otherwise pages
    // kept from the iteration before would count in `before` and be used again by this reading,
    // and its peak would look too small.
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak_resident_size();
    state.ResumeTiming();
    auto tables = tallyhand::reports::read_report_table(bytes);
    // Read while `tables` is still alive, so the peak covers the result as well as the working
    // memory. The largest of the iterations is kept.
    peak_kib = std::max(peak_kib, status_kib("VmHWM:") - before);
    if (!tables) {
      state.SkipWithError(tables.error().message().c_str());
      return;
    }
    rows = row_count(*tables);
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["rows"] = static_cast<double>(rows);
  // The counter holds one iteration's rows; this flag multiplies them by the iterations and
  // divides by the time. Ten readings of 50,000 rows in 2 seconds give 250,000 rows a second.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
  // The peak is in KiB and the file in bytes, hence the 1024: a peak of 195,312.5 KiB for a file
  // of 100,000,000 bytes gives 2.0.
  state.counters["peak_per_file_byte"] = static_cast<double>(peak_kib) * 1024.0 / static_cast<double>(bytes.size());
}

// Runs a peer's reading of `file` in /usr/bin/python3: `script` prints the seconds of the
// reading alone, the rows read and the peak resident size in KiB beyond the one before it. Its
// warnings stay on standard error, so that they never stand before the figures read here.
void peer_reading(benchmark::State& state, const fs::path& file, const std::string& script) {
  // The shell passes the script between single quotes, so a script must not contain one; those
  // below use double quotes. The file's path reaches Python as sys.argv[1].
  const std::string command = "/usr/bin/python3 -c '" + script + "' '" + file.string() + "'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    double rows = 0;
    double peak_kib = 0;
    const int read = pipe ? std::fscanf(pipe, "%lf %lf %lf", &seconds, &rows, &peak_kib) : 0;
    if (pipe) pclose(pipe);
    // All three figures are needed. A missing interpreter, a failed import or an error during the
    // reading ends before the print, so each comes here and the benchmark is marked as skipped
    // instead of reporting zeros.
    if (read != 3) {
      state.SkipWithError("the peer did not run (is its Python module installed?)");
      return;
    }
    // The time is the one the script measured, so starting Python and importing the module are
    // left out. The benchmark must be registered with UseManualTime for it to count.
    state.SetIterationTime(seconds);
    state.counters["rows"] = rows;
    state.counters["peak_MB"] = peak_kib / 1024.0;
  }
}

// ru_maxrss is a high-water mark that never goes down, so each script reads it after its imports
// and subtracts that from the final value. What remains is the growth beyond the imports' own
// peak.
constexpr const char* kPythonPeak =
    "import resource,sys,time\n"
    "def peak(): return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n";

// dtype=str and keep_default_na=False keep the cells as text, blanks included, so pandas does no
// number parsing. It takes the first line as column names, so its row count leaves the headings
// out.
void BM_PeerPandasReadCsv(benchmark::State& state) {
  peer_reading(state, files().folder / "report.csv",
               std::string(kPythonPeak) +
                   "import pandas\n"
                   "before=peak(); start=time.perf_counter()\n"
                   "frame=pandas.read_csv(sys.argv[1], sep=\";\", dtype=str, keep_default_na=False)\n"
                   "print(time.perf_counter()-start, len(frame), peak()-before)\n");
}
BENCHMARK(BM_PeerPandasReadCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// In read-only mode openpyxl parses rows only as they are asked for, so the nested list is what
// makes it read every cell. Its count includes the heading row: 50,001.
void BM_PeerOpenpyxlReadXlsx(benchmark::State& state) {
  peer_reading(state, files().folder / "report.xlsx",
               std::string(kPythonPeak) +
                   "import openpyxl\n"
                   "before=peak(); start=time.perf_counter()\n"
                   "book=openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                   "rows=[[c for c in r] for r in book.worksheets[0].iter_rows(values_only=True)]\n"
                   "print(time.perf_counter()-start, len(rows), peak()-before)\n");
}
BENCHMARK(BM_PeerOpenpyxlReadXlsx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// The bytes are fetched as an argument, so making the files falls before the timed loop.
// Wall-clock time is used here because the peers' perf_counter measures the same.
void BM_ReadCsvReport(benchmark::State& state) { read_and_count(state, files().csv); }
BENCHMARK(BM_ReadCsvReport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadXlsxReport(benchmark::State& state) { read_and_count(state, files().xlsx); }
BENCHMARK(BM_ReadXlsxReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// 600 MiB of zeros in a 0.6 MB archive: refused once 512 MiB + 1 byte are unpacked.
void BM_RefuseZipBomb(benchmark::State& state) {
  for (auto _ : state) {
    auto tables = tallyhand::reports::read_report_table(files().bomb);
    // The kind is checked as well as the failure: an archive refused for another reason, such as a
    // damaged file, would otherwise pass as a fast refusal.
    if (tables || tables.error().kind() != tallyhand::reports::ReportError::Kind::archive_too_large) {
      state.SkipWithError("the bomb was not refused");
      return;
    }
  }
  state.counters["archive_bytes"] = static_cast<double>(files().bomb.size());
}
BENCHMARK(BM_RefuseZipBomb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);


// A distributor table as a text report gives it: decimal commas, stores, countries by name and
// code, a sale-month column, a few rows without net amount, and a control total at the end.
tallyhand::reports::ReportTable lines_table(int rows) {
  tallyhand::reports::ReportTable table;
  // Two more than the data rows, for the headings and the closing total.
  table.rows.reserve(static_cast<std::size_t>(rows) + 2);
  table.rows.push_back({"ISRC", "UPC", "Titre", "Artiste", "Magasin", "Pays", "Type", "Quantite",
                        "Montant net", "Devise", "Periode"});
  const char* const places[] = {"France", "BE", "Suisse", "CAN", "Deutschland", "US", "uk", "JP", "Worldwide", ""};
  char isrc[32];
  for (int i = 0; i < rows; ++i) {
    std::snprintf(isrc, sizeof isrc, "FR-TLY-24-%05d", i % 100000);
    const auto u = static_cast<unsigned>(i);
    // Row 999 shows the special cases: store 7 (Napster), a blank country, quantity 30, no net
    // amount, and month 2024-04. One row in 1,000 lacks its amount, so a table of 10,000 rows has
    // ten. The month takes a leading zero while u % 12 is below 9: 8 gives 09 and 9 gives 10.
    table.rows.push_back({isrc, "37000" + std::to_string(u % 1000000), "Titre " + std::to_string(u % 5000),
                          "Artiste " + std::to_string(u % 800), kStores[u % 8], places[u % 10],
                          u % 50 == 0 ? "Download" : "Stream", std::to_string(1 + u % 97),
                          i % 1000 == 999 ? "" : "0," + std::to_string(1000 + u % 9000), "EUR",
                          "2024-" + std::string(u % 12 < 9 ? "0" : "") + std::to_string(1 + u % 12)});
  }
  table.rows.push_back({"Total", "", "", "", "", "", "", "", "1,00", "EUR", ""});
  return table;
}

// The headings listed here have to stay in step with the first row of lines_table, or the layout
// is not recognised and the benchmark stops before its loop.
tallyhand::reports::Template lines_template() {
  using tallyhand::reports::ReportColumn;
  using tallyhand::terms::Channel;
  using tallyhand::terms::Usage;
  tallyhand::reports::Template tmpl;
  tmpl.id = "bench";
  tmpl.distributor = "Bench";
  tmpl.columns = {{ReportColumn::isrc, {"ISRC"}},          {ReportColumn::upc, {"UPC"}},
                  {ReportColumn::track_title, {"Titre"}},  {ReportColumn::track_artist, {"Artiste"}},
                  {ReportColumn::store, {"Magasin"}},      {ReportColumn::territory, {"Pays"}},
                  {ReportColumn::sales_type, {"Type"}},    {ReportColumn::quantity, {"Quantite"}},
                  {ReportColumn::net, {"Montant net"}},    {ReportColumn::currency, {"Devise"}},
                  {ReportColumn::sale_period, {"Periode"}}};
  tmpl.required = {ReportColumn::net, ReportColumn::currency};
  tmpl.stores = {{"apple music", "Apple Music"}, {"youtube music", "YouTube"}};
  // A YouTube row of type Stream fits both the first rule and the last, so their order deserves
  // care. No YouTube row is a Download: those rows have odd numbers, while downloads fall on
  // multiples of 50.
  tmpl.classify.rules = {{{"YouTube"}, {}, Channel::streaming, Usage::ugc},
                         {{}, {"Download"}, Channel::download, Usage::download},
                         {{}, {"Stream"}, Channel::streaming, Usage::subscription}};
  return tmpl;
}

// The control total of one row of 1,00 cannot match: the reading still answers (the callers
// report the difference), so every row is read.
void BM_RecogniseColumns(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const tallyhand::reports::ReportTable table = lines_table(rows);
  const tallyhand::reports::Template tmpl = lines_template();
  // The layout is worked out once, outside the loop, so the time is that of turning rows into
  // lines and not of matching the headings.
  const auto layout = tallyhand::reports::recognise_table_layout(table, tmpl);
  if (!layout) {
    state.SkipWithError("the template does not fit the table");
    return;
  }
  std::size_t lines = 0;
  double bytes_per_line = 0;
  for (auto _ : state) {
    auto report = tallyhand::reports::recognise_columns(*layout, table, {});
    if (!report) {
      state.SkipWithError(report.error().message().c_str());
      return;
    }
    lines = report->lines.size();
    // The lines and the pool of their texts, each distinct text once.
    bytes_per_line = static_cast<double>(report->lines.capacity() * sizeof(tallyhand::reports::Line) +
                                         report->texts->memory_bytes()) /
                     static_cast<double>(lines);
    benchmark::DoNotOptimize(report);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["bytes_per_line"] = bytes_per_line;
  state.counters["line_struct_bytes"] = static_cast<double>(sizeof(tallyhand::reports::Line));
  // The rate counts the table's data rows, not the lines produced, so it stays comparable if the
  // reading leaves some rows out.
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
// Each size is ten times the one before, so a cost that grows faster than the rows shows as a
// falling rows_per_second.
BENCHMARK(BM_RecogniseColumns)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
