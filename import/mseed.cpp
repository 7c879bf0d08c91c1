// SPDX-License-Identifier: Apache-2.0
// miniSEED 2 files, read with libmseed: every channel (NET.STA.LOC.CHA) of a
// file is a record.
//
// A file is a series of fixed-length records, each a 48-byte header (codes,
// quality, start time to 0.0001 s, sample count, rate factor and multiplier),
// blockettes (1000: encoding, byte order, record length) and the samples in
// one of the library's encodings (Steim-1 and -2 compressed integers, 16- and
// 32-bit integers, 32- and 64-bit floats, and older ones). The records of
// all channels may come in any order. Each channel's records are joined in
// time order by the library's trace list, within its usual tolerance of half
// a sample; what is left apart (a gap, an overlap, a change of rate) is
// refused with the times named, unless --segments asks for each contiguous
// segment on its own. Nothing is resampled or interpolated.
//
// The interval written is the shortest text that reads back as 1/rate. The
// samples are counts, written as integers (floats as the shortest text of
// the float or double), unless --stationxml gives the channel's overall
// sensitivity: then each is count / sensitivity in double, written as the
// shortest text of that double.
#include <libmseed.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "import/format.h"
#include "import/stationxml.h"
#include "import/text.h"
#include "import/waveform.h"

namespace quendrel::import {

namespace {

// What the library reports while it parses goes here instead of to the
// terminal; the program is single-threaded.
std::string library_messages;

void keep_message(char* message) {
  std::string_view m(message);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.remove_suffix(1);
  if (!library_messages.empty()) library_messages += "; ";
  library_messages += m;
}

void capture_library_messages() {
  static const bool once = [] {
    ms_loginit(keep_message, "", keep_message, "");
    return true;
  }();
  (void)once;
  library_messages.clear();
}

std::string encoding_name(int encoding) {
  switch (encoding) {
    case DE_ASCII:
      return "ASCII text";
    case DE_INT16:
      return "16-bit integers";
    case DE_INT32:
      return "32-bit integers";
    case DE_FLOAT32:
      return "32-bit floats";
    case DE_FLOAT64:
      return "64-bit floats";
    case DE_STEIM1:
      return "Steim-1";
    case DE_STEIM2:
      return "Steim-2";
    default: {
      const char* s = ms_encodingstr(static_cast<char>(encoding));
      return std::string(s != nullptr ? s : "unknown") + " (" + std::to_string(encoding) + ")";
    }
  }
}

struct segment {
  std::int64_t start = 0;  // microseconds since 1970, first and last sample
  std::int64_t end = 0;
  double rate = 0.0;
  char type = 'i';              // the library's sample type: i, f, d
  std::vector<double> samples;  // exact: 32-bit integers and floats fit a double
};

struct channel {
  std::string network, station, location, code;
  std::string qualities;       // each quality met, in the order met
  std::vector<int> encodings;  // each encoding met
  std::size_t records = 0;
  std::string problem;            // why the channel cannot be read; empty: none
  std::vector<segment> segments;  // in time order

  std::string name() const { return network + "." + station + "." + location + "." + code; }
};

struct parsed_file {
  std::vector<channel> channels;  // in the order of their first record
};

std::string seconds_text(std::int64_t microseconds) {
  return shortest_text(static_cast<double>(microseconds) / 1e6);
}

channel& channel_of(parsed_file& out, const MSRecord* msr) {
  for (channel& c : out.channels) {
    if (c.network == msr->network && c.station == msr->station && c.location == msr->location &&
        c.code == msr->channel) {
      return c;
    }
  }
  channel c;
  c.network = msr->network;
  c.station = msr->station;
  c.location = msr->location;
  c.code = msr->channel;
  out.channels.push_back(std::move(c));
  return out.channels.back();
}

struct trace_list_deleter {
  void operator()(MSTraceList* l) const {
    MSTraceList* p = l;
    mstl_free(&p, 0);
  }
};

struct record_deleter {
  void operator()(MSRecord* r) const {
    MSRecord* p = r;
    msr_free(&p);
  }
};

std::unique_ptr<MSRecord, record_deleter> parse_record(std::vector<char>& buffer,
                                                       std::size_t offset, int reclen, bool data,
                                                       int& status) {
  MSRecord* msr = nullptr;
  const std::size_t left = std::min<std::size_t>(buffer.size() - offset, MAXRECLEN);
  status = msr_parse(buffer.data() + offset, static_cast<int>(left), &msr, reclen, data ? 1 : 0, 0);
  return std::unique_ptr<MSRecord, record_deleter>(msr);
}

// Why the samples a record's header states cannot be in it; empty when they
// can. The library decodes Steim frames within the record, but reads
// uncompressed samples as far as the stated count goes.
std::string samples_misfit(const MSRecord& m) {
  if (m.samplecnt <= 0) return {};
  if (m.fsdh == nullptr) return " has no fixed header";
  const int start = m.fsdh->data_offset;
  if (start < 48 || start >= m.reclen) {
    return " puts its samples at byte " + std::to_string(start) + " of a record of " +
           std::to_string(m.reclen);
  }
  const std::int64_t room = m.reclen - start;
  std::int64_t fit = 0;
  switch (m.encoding) {
    case DE_ASCII:
      fit = room;
      break;
    case DE_INT16:
    case DE_GEOSCOPE163:
    case DE_GEOSCOPE164:
    case DE_CDSN:
    case DE_SRO:
    case DE_DWWSSN:
      fit = room / 2;
      break;
    case DE_GEOSCOPE24:
      fit = room / 3;
      break;
    case DE_INT32:
    case DE_FLOAT32:
      fit = room / 4;
      break;
    case DE_FLOAT64:
      fit = room / 8;
      break;
    case DE_STEIM1:
      fit = room / 64 * 15 * 4;
      break;
    case DE_STEIM2:
      fit = room / 64 * 15 * 7;
      break;
    default:
      return " states " + (m.encoding < 0 ? std::string("no encoding (no blockette 1000)")
                                          : "the encoding " + std::to_string(m.encoding) +
                                                ", which is not read");
  }
  if (m.samplecnt > fit) {
    return " states " + std::to_string(m.samplecnt) + " samples of " + encoding_name(m.encoding) +
           ", more than its " + std::to_string(room) + " bytes of samples hold";
  }
  return {};
}

std::string at_byte(std::size_t offset) { return "the record at byte " + std::to_string(offset); }

parsed_file parse(const std::string& bytes) {
  capture_library_messages();
  parsed_file out;
  std::vector<char> buffer(bytes.begin(), bytes.end());
  std::unique_ptr<MSTraceList, trace_list_deleter> list(mstl_init(nullptr));
  if (!list) throw import_error("no memory for the trace list");
  std::size_t offset = 0;
  while (offset < buffer.size()) {
    const std::size_t left = buffer.size() - offset;
    // The header alone first: the library's decoders of uncompressed samples
    // trust the header's count, so it is checked against the bytes the
    // record holds before a sample is decoded.
    int status = 0;
    library_messages.clear();
    auto header = parse_record(buffer, offset, 0, false, status);
    if (status > 0) {
      // The last record of a file without blockette 1000: its length is
      // known only from the end of the file.
      const int detected = ms_detect(buffer.data() + offset,
                                     static_cast<int>(std::min<std::size_t>(left, MAXRECLEN)));
      if (detected == 0 && left >= MINRECLEN && left <= MAXRECLEN && (left & (left - 1)) == 0) {
        header = parse_record(buffer, offset, static_cast<int>(left), false, status);
      } else {
        throw import_error(
            at_byte(offset) + " is cut short: " + std::to_string(left) + " bytes are left of " +
            (detected > 0 ? std::to_string(detected) : std::string("a longer record")));
      }
    }
    if (status != MS_NOERROR || !header || header->reclen < MINRECLEN) {
      throw import_error(
          at_byte(offset) + " does not read: " +
          (status != MS_NOERROR ? std::string(ms_errorstr(status)) : std::string("no record")) +
          (library_messages.empty() ? std::string() : " (" + library_messages + ")"));
    }
    const int reclen = header->reclen;
    channel& c = channel_of(out, header.get());
    ++c.records;
    if (c.qualities.find(header->dataquality) == std::string::npos)
      c.qualities += header->dataquality;
    if (std::find(c.encodings.begin(), c.encodings.end(), header->encoding) == c.encodings.end()) {
      c.encodings.push_back(header->encoding);
    }
    if (c.problem.empty()) {
      const std::string misfit = samples_misfit(*header);
      if (!misfit.empty()) c.problem = at_byte(offset) + misfit;
    }
    if (!c.problem.empty()) {
      offset += static_cast<std::size_t>(reclen);
      continue;
    }
    library_messages.clear();
    auto msr = parse_record(buffer, offset, reclen, true, status);
    if (status != MS_NOERROR || !msr) {
      c.problem = at_byte(offset) + " does not decode: " + ms_errorstr(status) +
                  (library_messages.empty() ? std::string() : " (" + library_messages + ")");
      offset += static_cast<std::size_t>(reclen);
      continue;
    }
    if (!library_messages.empty() && c.problem.empty()) {
      c.problem = at_byte(offset) + " does not decode: " + library_messages;
    }
    if (msr->sampletype == 'a') {
      if (c.problem.empty()) c.problem = "its records hold ASCII text, not samples";
    } else if (msr->numsamples != msr->samplecnt) {
      if (c.problem.empty()) {
        c.problem = at_byte(offset) + " decodes to " + std::to_string(msr->numsamples) +
                    " samples; its header states " + std::to_string(msr->samplecnt);
      }
    } else if (msr->numsamples > 0 && c.problem.empty()) {
      library_messages.clear();
      if (mstl_addmsr(list.get(), msr.get(), 0, 1, -1.0, -1.0) == nullptr) {
        c.problem = at_byte(offset) + " cannot be joined to the channel's others" +
                    (library_messages.empty() ? std::string() : ": " + library_messages);
      }
    }
    offset += static_cast<std::size_t>(reclen);
  }
  for (MSTraceID* id = list->traces; id != nullptr; id = id->next) {
    for (channel& c : out.channels) {
      if (c.network != id->network || c.station != id->station || c.location != id->location ||
          c.code != id->channel) {
        continue;
      }
      for (MSTraceSeg* s = id->first; s != nullptr; s = s->next) {
        segment g;
        g.start = s->starttime;
        g.end = s->endtime;
        g.rate = s->samprate;
        g.type = s->sampletype;
        g.samples.reserve(static_cast<std::size_t>(s->numsamples));
        for (std::int64_t k = 0; k < s->numsamples; ++k) {
          switch (s->sampletype) {
            case 'i':
              g.samples.push_back(static_cast<const std::int32_t*>(s->datasamples)[k]);
              break;
            case 'f':
              g.samples.push_back(static_cast<const float*>(s->datasamples)[k]);
              break;
            case 'd':
              g.samples.push_back(static_cast<const double*>(s->datasamples)[k]);
              break;
            default:
              break;
          }
        }
        c.segments.push_back(std::move(g));
      }
      std::stable_sort(c.segments.begin(), c.segments.end(),
                       [](const segment& a, const segment& b) { return a.start < b.start; });
    }
  }
  for (channel& c : out.channels) {
    if (c.segments.empty() && c.problem.empty()) c.problem = "its records hold no samples";
  }
  return out;
}

// Why segment `b` does not continue segment `a`.
std::string break_between(const segment& a, const segment& b) {
  if (a.rate != b.rate) {
    return "the rate changes from " + shortest_text(a.rate) + " Hz to " + shortest_text(b.rate) +
           " Hz at " + utc_text(b.start);
  }
  const auto next = a.end + static_cast<std::int64_t>(std::llround(1e6 / a.rate));
  if (b.start > next) {
    return "a gap of " + seconds_text(b.start - next) + " s after the sample at " +
           utc_text(a.end) + ", the next at " + utc_text(b.start);
  }
  return "an overlap of " + seconds_text(next - b.start) + " s: a record starts at " +
         utc_text(b.start) + ", before the sample at " + utc_text(a.end) + " is followed";
}

// The entries of --segments: channel index and segment index.
struct entry {
  std::size_t channel;
  std::size_t segment;
};

std::vector<entry> entries(const parsed_file& p, bool segments) {
  std::vector<entry> out;
  for (std::size_t c = 0; c < p.channels.size(); ++c) {
    const std::size_t n = segments ? std::max<std::size_t>(p.channels[c].segments.size(), 1) : 1;
    for (std::size_t s = 0; s < n; ++s) out.push_back({c, s});
  }
  return out;
}

constexpr std::string_view segment_mark = ".SEG";

// The channel's name without a segment mark, and the segment (1-based).
std::string_view without_segment(std::string_view name, std::size_t* number = nullptr) {
  const std::size_t at = name.rfind(segment_mark);
  if (at == std::string_view::npos || at + segment_mark.size() == name.size()) return name;
  std::size_t n = 0;
  for (std::size_t k = at + segment_mark.size(); k < name.size(); ++k) {
    if (name[k] < '0' || name[k] > '9') return name;
    n = n * 10 + static_cast<std::size_t>(name[k] - '0');
  }
  if (number != nullptr) *number = n;
  return name.substr(0, at);
}

class mseed final : public format {
 public:
  std::string_view name() const override { return "mseed"; }
  std::string_view description() const override {
    return "miniSEED 2 (FDSN), with --stationxml for units";
  }

  bool recognises(const source_file& f) const override {
    const std::string& b = f.bytes();
    if (b.size() < 48) return false;
    return ms_detect(b.data(), static_cast<int>(std::min<std::size_t>(b.size(), MAXRECLEN))) >= 0;
  }

  std::vector<std::string> channels(const source_file& f) const override {
    return channels_with(f, {});
  }

  std::vector<std::string> channels_with(const source_file& f,
                                         const read_options& options) const override {
    const parsed_file& p = parsed(f);
    std::vector<std::string> out;
    for (const entry& e : entries(p, options.segments)) {
      std::string n = p.channels[e.channel].name();
      if (e.segment > 0) n += std::string(segment_mark) + std::to_string(e.segment + 1);
      out.push_back(std::move(n));
    }
    return out;
  }

  // A file of one channel cut into segments gives NAME, NAME.SEG2, ...; a
  // file of several channels NAME.CHANNEL, NAME.CHANNEL.SEG2, ...
  std::string folder_suffix(const std::vector<std::string>& names,
                            std::size_t index) const override {
    bool several = false;
    for (const std::string& n : names) several |= without_segment(n) != without_segment(names[0]);
    if (several) return names[index];
    std::size_t number = 0;
    without_segment(names[index], &number);
    return number > 1 ? std::string(segment_mark.substr(1)) + std::to_string(number)
                      : std::string();
  }

  channel_data read(const source_file& f, std::size_t index,
                    const read_options& options) const override {
    const parsed_file& p = parsed(f);
    const std::vector<entry> list = entries(p, options.segments);
    if (index >= list.size()) throw import_error("no channel " + std::to_string(index + 1));
    const channel& c = p.channels[list[index].channel];
    if (!c.problem.empty()) throw import_error(c.problem);
    for (const segment& g : c.segments) {
      if (!(g.rate > 0.0) || !std::isfinite(g.rate)) {
        throw import_error("the sample rate is " + shortest_text(g.rate) + " Hz at " +
                           utc_text(g.start) + ", not a positive rate");
      }
    }
    if (!options.segments && c.segments.size() > 1) {
      std::string why;
      for (std::size_t k = 1; k < c.segments.size() && k <= 3; ++k) {
        why += (k > 1 ? "; " : "") + break_between(c.segments[k - 1], c.segments[k]);
      }
      if (c.segments.size() > 4) why += "; and " + std::to_string(c.segments.size() - 4) + " more";
      throw import_error("the records do not join into one series (" + why +
                         "); --segments writes each contiguous segment on its own");
    }
    const segment& s = c.segments[list[index].segment];
    channel_data d;
    d.dt_text = shortest_text(1.0 / s.rate);
    d.facts.dt_source =
        "sample rate " + shortest_text(s.rate) + " Hz, as the shortest text of 1/rate";
    d.npts_stated = static_cast<std::int64_t>(s.samples.size());
    d.facts.station = c.station;

    const channel_sensitivity* sensitivity = nullptr;
    if (options.stations != nullptr) {
      const station_book& book = *options.stations;
      if (!book.errors.empty())
        throw import_error("no sensitivity: the StationXML " + book.errors.front());
      sensitivity = book.find(c.network, c.station, c.location, c.code, s.start);
      if (sensitivity == nullptr) {
        std::string files;
        for (const std::string& n : book.files) files += (files.empty() ? "" : ", ") + n;
        throw import_error("no channel " + c.name() + " in the StationXML given (" + files +
                           ") whose epoch holds its start " + utc_text(s.start));
      }
      d.facts.units = sensitivity->input_units;
      const std::string where = sensitivity->file + ":" + std::to_string(sensitivity->line);
      d.facts.quantity = motion_of_units(sensitivity->input_units);
      d.facts.quantity_source =
          "StationXML InputUnits " + sensitivity->input_units + " (" + where + ")";
      if (d.facts.quantity.empty()) {
        throw import_error("the StationXML channel's input units are '" + sensitivity->input_units +
                           "' (" + where +
                           "), not a motion (acceleration, velocity, displacement)");
      }
      d.facts.units_normalised = acceleration_units(sensitivity->input_units);
    } else {
      d.facts.units = "counts";
      d.facts.units_normalised = "counts";
      d.warnings.push_back(
          "the samples are counts, not acceleration: --stationxml FILE gives the channel's "
          "sensitivity");
    }

    made_samples out(d.samples, s.samples.size());
    for (const double v : s.samples) {
      if (!std::isfinite(v))
        throw import_error("a sample is " + shortest_text(v) + ", not a finite number");
      if (sensitivity != nullptr) {
        out.add_double(v / sensitivity->value);
      } else if (s.type == 'i') {
        out.add_integer(static_cast<std::int64_t>(v));
      } else if (s.type == 'f') {
        out.add_float(static_cast<float>(v));
      } else {
        out.add_double(v);
      }
    }
    out.finish();

    auto text = [&d](const char* key, std::string_view value) {
      d.extra_json.emplace_back(key, json_string(value));
    };
    text("network", c.network);
    text("location", c.location);
    text("quality", c.qualities);
    text("start_time", utc_text(s.start));
    text("end_time", utc_text(s.end));
    d.extra_json.emplace_back("sample_rate_hz", shortest_text(s.rate));
    std::string encodings = "[";
    for (const int e : c.encodings)
      encodings += (encodings.size() > 1 ? ", " : "") + json_string(encoding_name(e));
    d.extra_json.emplace_back("encodings", encodings + "]");
    d.extra_json.emplace_back("records", std::to_string(c.records));
    d.extra_json.emplace_back("segment", std::to_string(list[index].segment + 1));
    d.extra_json.emplace_back("segments", std::to_string(c.segments.size()));
    if (sensitivity != nullptr) {
      const channel_sensitivity& z = *sensitivity;
      std::string o =
          "{\"file\": " + json_string(z.file) + ", \"sha256\": " + json_string(z.file_sha256) +
          ", \"channel_line\": " + std::to_string(z.line) +
          ", \"start_date\": " + json_string(z.start_text) +
          ", \"end_date\": " + json_string_or_null(z.end_text) +
          ", \"sensitivity\": " + shortest_text(z.value) +
          ", \"sensitivity_text\": " + json_string(z.value_text) +
          ", \"frequency_hz\": " + json_string_or_null(z.frequency_text) +
          ", \"input_units\": " + json_string(z.input_units) +
          ", \"output_units\": " + json_string_or_null(z.output_units) + ", \"applied\": " +
          json_string(
              "each count divided by the overall sensitivity only; the full instrument "
              "response was not removed") +
          "}";
      d.extra_json.emplace_back("stationxml", o);
    } else {
      d.extra_json.emplace_back("stationxml", "null");
    }
    return d;
  }

 private:
  // The file read once for its channels and each of them.
  const parsed_file& parsed(const source_file& f) const {
    if (!cache_ || cached_bytes_ != f.bytes()) {
      cache_.reset();
      auto p = std::make_unique<parsed_file>(parse(f.bytes()));
      cached_bytes_ = f.bytes();
      cache_ = std::move(p);
    }
    return *cache_;
  }
  mutable std::string cached_bytes_;
  mutable std::unique_ptr<parsed_file> cache_;
};

}  // namespace

const format& mseed_format() {
  static const mseed instance;
  return instance;
}

}  // namespace quendrel::import
