// SPDX-License-Identifier: Apache-2.0
#include "bands/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bands/csv_out.h"
#include "bands/record_json.h"
#include "bands/table_in.h"
#include "textio/report.h"

namespace quendrel::bands {

namespace {

// Closes a descriptor on every way out.
struct descriptor {
  // -1 stands for no descriptor.
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// facts starts from a default record_facts, so every early return leaves each fact unknown. A
// missing record.json (ENOENT) is no warning; any other open failure is.
void read_facts(int dir_fd, record_facts& facts, std::vector<std::string>& warnings) {
  facts = record_facts{};
  descriptor file;
  do {
    file.fd = ::openat(dir_fd, metadata_file_name, O_RDONLY | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    if (errno != ENOENT) {
      warnings.push_back(std::string(metadata_file_name) + ": " + platform_reason(errno) +
                         "; units and filter corners unknown");
    }
    return;
  }
  // The whole file is read into memory in 16 KiB blocks. A read interrupted by a signal (EINTR) is
  // retried, and any other read failure becomes a warning.
  std::string text;
  char block[1 << 14];
  for (;;) {
    const ssize_t n = ::read(file.fd, block, sizeof block);
    if (n > 0) {
      text.append(block, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      warnings.push_back(std::string(metadata_file_name) + ": " + platform_reason(errno) +
                         "; units and filter corners unknown");
      return;
    }
  }
  // Text that does not parse is only a warning; the summary goes on without the facts.
  const std::string error = read_record_facts(text, facts);
  if (!error.empty()) {
    warnings.push_back(std::string(metadata_file_name) + ": not a JSON object (" + error +
                       "); units and filter corners unknown");
  }
}

namespace {

// The pass over the whole table: the running figures, and the CSV rows.
class summary_pass final : public row_sink {
 public:
  // csv is null when no export was asked for.
  summary_pass(const record& r, const spectral_figures& s, csv_writer* csv)
      : record_(r), spectrum_(s), csv_(csv) {}

  void row(std::int64_t index, const double* values) override {
    // Rows past npts are neither counted nor exported. The caller compares the rows read with npts
    // after the pass.
    if (index >= record_.npts) return;  // refused after the pass: too many rows
    figures.add(index, values, spectrum_);
    // After the first CSV failure no more rows are written. That failure is reported only after
    // the table has passed without fault.
    if (csv_ != nullptr && csv_error.empty()) csv_error = csv_->row(values);
  }

  row_figures figures;
  std::string csv_error;

 private:
  const record& record_;
  const spectral_figures& spectrum_;
  csv_writer* csv_;
};

class crossing_pass final : public row_sink {
 public:
  explicit crossing_pass(crossing_finder& f) : finder_(f) {}
  void row(std::int64_t index, const double* values) override { finder_.add(index, values); }

 private:
  crossing_finder& finder_;
};

// The rows at which band b's running energy first reaches 5 % and 95 % of
// its total: the block the checkpoints name is read again and summed on from
// the checkpoint before it, in the order of the first pass, so the sums are
// the same to the bit.
table_problem find_crossings(table_reader& table, const record& r, const row_figures& f, int b,
                             std::int64_t& t5_row, std::int64_t& t95_row) {
  // -1 means no crossing. `!(total > 0.0)` also catches a NaN total.
  t5_row = t95_row = -1;
  const double total = f.square_sum[b];
  if (!(total > 0.0)) return {};
  for (const auto& [fraction, found] : {std::pair{0.05, &t5_row}, std::pair{0.95, &t95_row}}) {
    const double threshold = fraction * total;
    // crossing_block names the first row of the block in which the running energy reaches
    // threshold, or a negative value when none does. The checkpoint at block k * nbands + b holds
    // band b's sum over all rows before that block.
    const std::int64_t first = crossing_block(f, b, threshold);
    if (first < 0) continue;
    crossing_finder finder;
    finder.band = b;
    finder.threshold = threshold;
    finder.running =
        f.checkpoints[static_cast<std::size_t>(first / row_figures::checkpoint_rows * nbands + b)];
    crossing_pass sink(finder);
    std::int64_t rows_read = 0;
    // At most one block is read again; for the last block, only the rows left before npts.
    const std::int64_t count = std::min<std::int64_t>(row_figures::checkpoint_rows, r.npts - first);
    const table_problem p = table.pass(first, count, r.dt, sink, rows_read);
    if (p.fault != table_fault::none) return p;
    *found = finder.found;
  }
  return {};
}

}  // namespace

// The steps run in order: folder, record, facts, table, CSV file, spectrum, then one pass over the
// whole table. Every early return leaves csv uncommitted, so its destructor removes the temporary
// file.
folder_outcome summarise_folder(const std::string& folder, const std::string* csv_path) {
  folder_outcome out;
  descriptor dir;
  do {
    // O_PATH opens the folder only as a base for openat.
    dir.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (dir.fd < 0 && errno == EINTR);
  if (dir.fd < 0) {
    out.error = std::string("cannot open the folder: ") + platform_reason(errno);
    return out;
  }

  record r;
  if (const record_problem p = read_record(dir.fd, r); p.fault != record_fault::none) {
    out.error = describe(p);
    return out;
  }
  record_facts facts;
  read_facts(dir.fd, facts, out.warnings);
  table_reader table;
  if (const table_problem p = table.open(dir.fd); p.fault != table_fault::none) {
    out.error = describe(p);
    return out;
  }
  csv_writer csv;
  if (csv_path != nullptr) {
    out.error = csv.open(*csv_path);
    if (!out.error.empty()) return out;
  }

  const spectral_figures spectrum = analyse_spectrum(r);
  summary_pass pass(r, spectrum, csv_path != nullptr ? &csv : nullptr);
  std::int64_t rows = 0;
  table_problem p = table.pass(0, -1, r.dt, pass, rows);
  // The pass reads rows until the table ends, so a row count other than npts is a fault. p.row
  // names the first missing or extra row: rows = 10 with npts = 12 gives row 11, and rows = 13
  // with npts = 12 gives row 13.
  if (p.fault == table_fault::none && rows != r.npts) {
    p.fault = rows < r.npts ? table_fault::too_few_rows : table_fault::too_many_rows;
    p.rows = rows;
    p.samples = r.npts;
    p.row = (rows < r.npts ? rows : r.npts) + 1;
  }
  if (p.fault != table_fault::none) {
    out.error = describe(p);
    return out;
  }
  // A table fault is reported before a CSV write failure.
  if (!pass.csv_error.empty()) {
    out.error = pass.csv_error;
    return out;
  }

  // Each band with energy needs up to two further partial reads of the table, one per threshold.
  std::int64_t t5_row[nbands], t95_row[nbands];
  for (int b = 0; b < nbands; ++b) {
    p = find_crossings(table, r, pass.figures, b, t5_row[b], t95_row[b]);
    if (p.fault != table_fault::none) {
      out.error = describe(p);
      return out;
    }
  }
  // The export is committed only once every band's crossings were found, so a failure anywhere
  // leaves an existing file unchanged.
  if (csv_path != nullptr) {
    out.error = csv.commit();
    if (!out.error.empty()) return out;
  }
  out.summary = finish_summary(r, facts, spectrum, pass.figures, t5_row, t95_row);
  return out;
}

}  // namespace quendrel::bands
