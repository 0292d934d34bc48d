/*
 * Turns the command line into a TToolOptions with its TQueryRec and refuses bad input with
 * TUsageError. ParseArgs looks each argument up in kOptions, fetches its value and hands both to
 * Apply, which checks and stores it. Rules between options are checked after the loop, so options
 * may come in any order. CompleteQuery is the second step and must follow ParseArgs: it needs the
 * opened book to turn metres into map units and to add the kinds of the chosen dbDic records.
 */
#include "tools/query/query_options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "directory/book_layout.h"
#include "directory/record_view.h"
#include "directory/state_handle.h"
#include "platform/cp1251.h"

namespace zor::query_cli {

namespace {

// Text for display only: the limits named here are enforced by the Number calls in Apply, so a
// changed bound has to be edited in both places.
constexpr std::string_view kUsage =
    R"usage(Usage: zor-query [OPTIONS]
Searches a book of the directory with the conditions of the search window and
prints the firms found (or, with --list, names, regions, streets or rubrics).

Data:
  --data DIR          the data folder with zor0, zor1, zor2 (.db1/.db2/.db3)
                      and info; default: the folder DATA beside the program,
                      else DATA in the current folder (letter case ignored)
  --book N            the book zor<N>, 0..2 (default 0)

Firm conditions (every condition given must hold):
  --name TEXT         words of the firm's name (or of its head organisation's);
                      also looked up in rubric names
  --no-rubric-names   look the --name words up in firm names only
  --name-ids LIST     chosen dbName records ("5,7,12"); used instead of --name
  --rubric TEXT       words of the rubric name
  --rubric-ids LIST   chosen dbRubric records (groups count with their
                      rubrics); used instead of --rubric and --category
  --category REC      a dbRubric record: firms of its rubric tree
  --street TEXT       words of the street name
  --street-ids LIST   chosen dbStreet records (okrugs and districts count with
                      their streets); used instead of --street and --in-street
  --in-street REC     a dbStreet record and the places within it; used instead
                      of --street
  --house TEXT        house numbers; "12-14" searches 12 or 14
  --phone TEXT        telephone number (dashes are ignored)
  --code TEXT         town telephone code ("-", blanks, "+", "(" and ")" are
                      ignored)
  --postcode TEXT     post code (of the firm or of its post-office box)
  --region REC        a dbRegion record (not used together with --in-street)
  --fax               only firms with a fax
  --web               only firms with a web address
  --mail              only firms with an e-mail address
  --dic-types LIST    dbDicType records: firms with information of each kind
  --dics LIST         dbDic records: the chosen values of those kinds (their
                      kinds are added to --dic-types)
  --map REC           the dbMap record of --center (default 1)
  --center X,Y        a point in map coordinates, 0..65535 each
  --radius METRES     firms within METRES (1..20000) of --center
  --firm ID           only the firm with this ID; other conditions are ignored
  --branches-of ID    the branches of the firm with this ID
  --rubric-filter REC alone or with --branches-of: the firms of this dbRubric
                      record without head organisation (or the branches in
                      it); other conditions are ignored

Lists instead of firms:
  --list KIND         names (--name, --name-ids), regions, streets and
                      streets-in (--street, --street-ids, --in-street,
                      --region), rubrics and rubrics-in (--rubric,
                      --rubric-ids, --category); "-in" lists keep only the
                      records within --in-street or --category

Output:
  --order KEY         name (default), address, rubric, or distance from
                      --center (firms only)
  --limit N           print at most N records
  --json              a JSON array of objects (id, nrec, name, and for firms
                      address, rubric, phones, faxes, web, mail)
  -h, --help          this text

LIST is a comma-separated list of record numbers. Texts are UTF-8 and must
consist of characters of code page 1251. Exit status: 0 done (also when
nothing was found), 2 bad options or data that cannot be opened.
)usage";

struct TKindName {
  uint8_t Kind;
  std::string_view Name;
};
// Read in both directions: --list turns a name into a kind, KindName a kind into its name. The
// qkFirms row serves KindName; --list skips it.
constexpr TKindName kKinds[] = {
    {qkFirms, "firms"},
    {qkNames, "names"},
    {qkRegions, "regions"},
    {qkStreets, "streets"},
    {qkStreetsInStreet, "streets-in"},
    {qkRubrics, "rubrics"},
    {qkRubricsInRubric, "rubrics-in"},
};

// The query kinds an option applies to.
enum : uint8_t {
  // One bit per kind, tested in ParseArgs as Kinds & (1 << kind). The masks are kept in a uint8_t,
  // so a kind value above 7 would not fit.
  kFirmOnly = 1 << qkFirms,
  kNameKinds = 1 << qkFirms | 1 << qkNames,
  kStreetKinds = 1 << qkFirms | 1 << qkStreets | 1 << qkStreetsInStreet,
  kRubricKinds = 1 << qkFirms | 1 << qkRubrics | 1 << qkRubricsInRubric,
  kAnyKind = 0xFF,
};

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

[[noreturn]] void Fail(std::string_view option, const std::string& what) {
  throw TUsageError(std::string(option) + ": " + what);
}

// Parses a whole decimal number and accepts low to high, both included. Callers rely on that range
// when they narrow the result to 8, 16 or 32 bits.
int64_t Number(std::string_view option, std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" parses as 12; comparing
  // result.ptr with the end is what rejects it. A number beyond int64_t is caught by result.ec.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      value < low || value > high)
    Fail(option, Quoted(text) + " is not a number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  return value;
}

// Record numbers separated by commas, each 1 .. 2^24 - 1.
std::string IdList(std::string_view option, std::string_view text) {
  size_t start = 0;
  while (true) {
    // For "5,7" the pieces are "5" and "7". A trailing comma puts start at the end of the text, so
    // the last piece is empty and the list is refused, as are "" and "5,,7".
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int64_t value = 0;
    const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || result.ec != std::errc() || result.ptr != piece.data() + piece.size() ||
        value < 1 || value > 0xFFFFFF)
      Fail(option, Quoted(text) + " is not a list of record numbers such as \"5,7,12\"");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::string(text);
}

std::string Text(std::string_view option, std::string_view utf8) {
  bool ok = false;
  std::string text = Utf8ToCp1251(utf8, &ok);
  // A character that cannot be converted ends the run with a message, instead of starting a search
  // for altered text.
  if (!ok) Fail(option, Quoted(utf8) + " holds a character that code page 1251 cannot hold");
  return text;
}

std::string Without(const std::string& text, std::string_view characters) {
  std::string out;
  for (const char c : text)
    if (characters.find(c) == std::string_view::npos) out += c;
  return out;
}

void Center(std::string_view option, std::string_view text, TQueryRec& query) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    Fail(option, Quoted(text) + " is not a point X,Y such as \"1000,2500\"");
  query.CenterX = static_cast<int32_t>(Number(option, text.substr(0, comma), 0, 65535));
  // What follows the first comma must be one number, so "1,2,3" fails here on "2,3".
  query.CenterY = static_cast<int32_t>(Number(option, text.substr(comma + 1), 0, 65535));
}

struct TOption {
  std::string_view Name;
  bool TakesValue;
  uint8_t Kinds;
};

// A new option needs a row here and a branch in Apply; a row without a branch would be accepted
// and do nothing. Kinds must include each query kind the option may be used with, as ParseArgs
// refuses the others.
constexpr TOption kOptions[] = {
    {"--help", false, kAnyKind},
    {"--data", true, kAnyKind},
    {"--book", true, kAnyKind},
    {"--list", true, kAnyKind},
    {"--order", true, kFirmOnly},
    {"--limit", true, kAnyKind},
    {"--json", false, kAnyKind},
    {"--name", true, kNameKinds},
    {"--no-rubric-names", false, kFirmOnly},
    {"--name-ids", true, kNameKinds},
    {"--rubric", true, kRubricKinds},
    {"--rubric-ids", true, kRubricKinds},
    {"--category", true, kRubricKinds},
    {"--street", true, kStreetKinds},
    {"--street-ids", true, kStreetKinds},
    {"--in-street", true, kStreetKinds},
    {"--house", true, kFirmOnly},
    {"--phone", true, kFirmOnly},
    {"--code", true, kFirmOnly},
    {"--postcode", true, kFirmOnly},
    {"--region", true, kStreetKinds},
    {"--fax", false, kFirmOnly},
    {"--web", false, kFirmOnly},
    {"--mail", false, kFirmOnly},
    {"--dic-types", true, kFirmOnly},
    {"--dics", true, kFirmOnly},
    {"--map", true, kFirmOnly},
    {"--center", true, kFirmOnly},
    {"--radius", true, kFirmOnly},
    {"--firm", true, kFirmOnly},
    {"--branches-of", true, kFirmOnly},
    {"--rubric-filter", true, kFirmOnly},
};

const TOption* FindOption(std::string_view name) {
  for (const TOption& option : kOptions)
    if (option.Name == name) return &option;
  return nullptr;
}

// Stores one option in the field it belongs to. For options that take no value, value is empty.
// The names compared here have to be spelled as in kOptions.
void Apply(TToolOptions& o, std::string_view name, std::string_view value) {
  TQueryRec& q = o.Query;
  constexpr int64_t kMaxId = std::numeric_limits<int32_t>::max();
  if (name == "--help") {
    o.Help = true;
  } else if (name == "--data") {
    if (value.empty()) Fail(name, "the folder name is empty");
    o.DataDir = std::string(value);
  } else if (name == "--book") {
    o.Book = static_cast<int32_t>(Number(name, value, 0, kBooks - 1));
  } else if (name == "--list") {
    // 0 stands for "not found", which requires that no list kind has the value 0. "firms" is
    // refused too, because firms are what is searched without --list.
    uint8_t kind = 0;
    for (const TKindName& k : kKinds)
      if (k.Kind != qkFirms && k.Name == value) kind = k.Kind;
    if (kind == 0)
      Fail(name, Quoted(value) +
                     " is not one of names, regions, streets, streets-in, rubrics, rubrics-in");
    q.Kind = kind;
  } else if (name == "--order") {
    if (value == "name") {
      o.OrderKey = okNatural;
    } else if (value == "address") {
      o.OrderKey = okAddress;
    } else if (value == "rubric") {
      o.OrderKey = okRubric;
    } else if (value == "distance") {
      o.OrderKey = okDistance;
    } else {
      Fail(name, Quoted(value) + " is not one of name, address, rubric, distance");
    }
  } else if (name == "--limit") {
    o.Limit = Number(name, value, 0, std::numeric_limits<int32_t>::max());
  } else if (name == "--json") {
    o.Json = true;
  } else if (name == "--name") {
    q.Name.Text = Text(name, value);
  } else if (name == "--no-rubric-names") {
    q.NameInRubrics = 0;
  } else if (name == "--name-ids") {
    q.Name.IDs = IdList(name, value);
  } else if (name == "--rubric") {
    q.Rubric.Text = Text(name, value);
  } else if (name == "--rubric-ids") {
    q.Rubric.IDs = IdList(name, value);
  } else if (name == "--category") {
    q.RubricID = static_cast<uint16_t>(Number(name, value, 1, 65535));
  } else if (name == "--street") {
    q.Street.Text = Text(name, value);
  } else if (name == "--street-ids") {
    q.Street.IDs = IdList(name, value);
  } else if (name == "--in-street") {
    q.StreetID = static_cast<uint16_t>(Number(name, value, 1, 65535));
  } else if (name == "--house") {
    // The house field shows upper case; "-" between numbers means "or".
    std::string house = UpperCp1251(Text(name, value));
    // For example, "12-14a" is stored as "12,14A".
    for (char& c : house)
      if (c == '-') c = ',';
    q.House = house;
  } else if (name == "--phone") {
    q.Phone = Without(Text(name, value), "-");
  } else if (name == "--code") {
    // For example, "+7 (812)" is stored as "7812".
    q.PhoneCode = Without(Text(name, value), "- +()");
  } else if (name == "--postcode") {
    q.PostCode = Text(name, value);
  } else if (name == "--region") {
    q.RegionID = static_cast<uint8_t>(Number(name, value, 1, 255));
  } else if (name == "--fax") {
    q.NeedFax = 1;
  } else if (name == "--web") {
    q.NeedWeb = 1;
  } else if (name == "--mail") {
    q.NeedMail = 1;
  } else if (name == "--dic-types") {
    q.DicTypeIDs = IdList(name, value);
  } else if (name == "--dics") {
    q.DicIDs = IdList(name, value);
  } else if (name == "--map") {
    q.MapID = static_cast<uint8_t>(Number(name, value, 1, 255));
  } else if (name == "--center") {
    Center(name, value, q);
    // A flag of its own is needed because 0,0 is a valid point and cannot stand for "not given".
    o.HaveCenter = true;
  } else if (name == "--radius") {
    o.RadiusMetres = static_cast<int32_t>(Number(name, value, 1, kMaxRadiusMetres));
  } else if (name == "--firm") {
    q.FirmID = static_cast<int32_t>(Number(name, value, 1, kMaxId));
  } else if (name == "--branches-of") {
    // FirmID serves two options: positive for the firm itself, negative for its branches, so
    // --branches-of 15 stores -15. The bounds keep 0 out and the negation from overflowing.
    // ParseArgs refuses both options together, since the later one would overwrite the earlier.
    q.FirmID = -static_cast<int32_t>(Number(name, value, 1, kMaxId));
  } else if (name == "--rubric-filter") {
    // The field is a signed 16-bit number, hence a lower limit than for --category.
    q.RubricFilter = static_cast<int16_t>(Number(name, value, 1, 32767));
  }
}

}  // namespace

std::string_view UsageText() {
  return kUsage;
}

std::string_view KindName(uint8_t kind) {
  for (const TKindName& k : kKinds)
    if (k.Kind == kind) return k.Name;
  return "?";
}

// Works through the arguments from left to right and throws TUsageError at the first one it cannot
// take. --help therefore wins over conflicts between options, but not over a malformed argument.
TToolOptions ParseArgs(const std::vector<std::string>& args) {
  TToolOptions o;
  o.Query.Kind = qkFirms;
  o.Query.NameInRubrics = 1;
  // Holds views of the names in kOptions, not of the arguments. "-h" is entered as "--help", so
  // the two spellings count as one option.
  std::set<std::string_view> given;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view value;
    bool inlineValue = false;
    // --option=value is taken as well as --option value.
    const size_t equals = arg.find('=');
    if (arg.substr(0, 2) == "--" && equals != std::string_view::npos) {
      // Split at the first '=', so "--name=a=b" has the value "a=b". inlineValue is kept
      // separately because "--name=" gives an empty value and must not take the next argument.
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      inlineValue = true;
    }
    const TOption* option = FindOption(arg == "-h" ? "--help" : arg);
    if (option == nullptr) {
      if (arg.empty() || arg[0] != '-') throw TUsageError("unexpected argument " + Quoted(arg));
      throw TUsageError("unknown option " + std::string(arg) + " (see --help)");
    }
    if (!given.insert(option->Name).second) Fail(option->Name, "given twice");
    if (option->TakesValue && !inlineValue) {
      if (i + 1 >= args.size()) Fail(option->Name, "a value is needed");
      // The next argument is taken even if it starts with '-', and ++i keeps the loop from reading
      // it as an option.
      value = args[++i];
    } else if (!option->TakesValue && inlineValue) {
      Fail(option->Name, "takes no value");
    }
    Apply(o, option->Name, value);
  }
  if (o.Help) return o;

  // --list may come after the options it restricts, so the kind is final only now.
  const uint8_t kind = o.Query.Kind;
  for (const std::string_view name : given) {
    const TOption* option = FindOption(name);
    // For example, --house with --list streets is refused: kFirmOnly lacks the qkStreets bit.
    if ((option->Kinds & (1 << kind)) == 0)
      throw TUsageError(std::string(name) + " does not apply to --list " +
                        std::string(KindName(kind)));
  }
  if (given.count("--firm") != 0 && given.count("--branches-of") != 0)
    throw TUsageError("--firm and --branches-of exclude each other");
  if (given.count("--firm") != 0 && given.count("--rubric-filter") != 0)
    throw TUsageError("--rubric-filter applies to --branches-of, not to --firm");
  // 0 means that --radius was not given, as Apply takes 1 or more. In the same way a MapID of 0
  // means no --map, and the default map 1 is filled in.
  if (o.RadiusMetres != 0) {
    if (!o.HaveCenter) throw TUsageError("--radius: the centre is needed (--center X,Y)");
    if (o.Query.MapID == 0) o.Query.MapID = 1;
  }
  if (o.OrderKey == okDistance && !o.HaveCenter)
    throw TUsageError("--order distance: the centre is needed (--center X,Y)");
  return o;
}

void CompleteQuery(TvntContext& book, TToolOptions& options) {
  TQueryRec& q = options.Query;
  if (options.RadiusMetres != 0) {
    if (!book.dbMap->Read(q.MapID))
      throw TUsageError("--map: the book has no map " + std::to_string(q.MapID));
    const int32_t unit = GetU16(book.dbMap->Buffer(), book::map::kOrbKoeffX);
    // Has to come before the division below. A radius shorter than one unit is refused next,
    // because it would round down to 0.
    if (unit == 0)
      throw TUsageError("--radius: map " + std::to_string(q.MapID) +
                        " gives no metres per map unit");
    if (options.RadiusMetres < unit)
      throw TUsageError("--radius: " + std::to_string(options.RadiusMetres) +
                        " m is less than one unit of map " + std::to_string(q.MapID) + " (" +
                        std::to_string(unit) + " m)");
    // MapUnit is one byte: without the cap, 300 would wrap to 44. Radius divides by the full unit,
    // not by the capped one.
    q.MapUnit = static_cast<uint8_t>(std::min(unit, 255));
    // Rounded down: 1000 m at 30 m per unit gives 33 units.
    q.Radius = options.RadiusMetres / unit;
  }
  if (!q.DicIDs.empty()) {
    std::string types = q.DicTypeIDs;
    size_t start = 0;
    // For "5,12" the first round reads 5 and sets start to 2. The second finds no comma, takes the
    // size 4 as the end and reads 12; start becomes 5, past the size, and the loop ends.
    while (start <= q.DicIDs.size()) {
      const size_t comma = std::min(q.DicIDs.find(',', start), q.DicIDs.size());
      int32_t value = 0;
      std::from_chars(q.DicIDs.data() + start, q.DicIDs.data() + comma, value);
      // A record that cannot be read is skipped: it adds no kind and raises no error here.
      if (book.dbDic->Read(value)) {
        const int32_t type = GetU8(book.dbDic->Buffer(), book::dic::kDicTypeRec);
        const std::string id = std::to_string(type);
        // Both sides are wrapped in commas so that whole numbers are compared: kind 1 is not found
        // in "12,3". A kind shared by several values, or already in the list, is thus added once.
        if (type != 0 && ("," + types + ",").find("," + id + ",") == std::string::npos)
          types += (types.empty() ? "" : ",") + id;
      }
      start = comma + 1;
    }
    q.DicTypeIDs = types;
  }
}

}  // namespace zor::query_cli
