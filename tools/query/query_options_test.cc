/*
 * Checks ParseArgs alone, without opening a book. Argument lists go in, and the fields of the
 * returned TToolOptions or the text of the thrown TUsageError are compared. CompleteQuery is not
 * called, so nothing that depends on a map or a stored record is tested. Refusals run from one
 * table of argument lists and message beginnings.
 */
#include "tools/query/query_options.h"

#include <gtest/gtest.h>

#include "directory/state_handle.h"
#include "tools/query/query_test_util.h"

namespace zor::query_cli {
namespace {

using testing::DefaultQuery;
using testing::Describe;

TEST(QueryOptionsTest, DefaultsAndGeneralOptions) {
  const TToolOptions none = ParseArgs({});
  // Describe puts the record into one line, so a changed default in any field it prints fails
  // here, and the failure shows both records in full.
  EXPECT_EQ(Describe(none.Query), Describe(DefaultQuery()));
  EXPECT_EQ(none.Book, 0);
  EXPECT_EQ(none.DataDir, "");
  EXPECT_EQ(none.Limit, -1);
  EXPECT_FALSE(none.Json);
  EXPECT_FALSE(none.Help);
  EXPECT_EQ(none.OrderKey, okNatural);

  // Covers both ways to give a value, "--book=2" and "--limit 0". Limit 0 must stay apart from the
  // default -1: it shows no records, while -1 shows all.
  const TToolOptions some =
      ParseArgs({"--data", "/media/cd/DATA", "--book=2", "--limit", "0", "--json"});
  EXPECT_EQ(some.DataDir, "/media/cd/DATA");
  EXPECT_EQ(some.Book, 2);
  EXPECT_EQ(some.Limit, 0);
  EXPECT_TRUE(some.Json);

  // A request for help is accepted beside a query option.
  EXPECT_TRUE(ParseArgs({"--fax", "--help"}).Help);
  EXPECT_TRUE(ParseArgs({"-h"}).Help);
  EXPECT_NE(UsageText().find("--branches-of ID"), std::string_view::npos);
}

// The cleaning of the window's text fields, and values taken as typed.
TEST(QueryOptionsTest, TextsAreConvertedAndCleaned) {
  const TToolOptions o =
      ParseArgs({"--house", "12а-14/2", "--phone", "12-34-567", "--code=+7 (812)-1", "--postcode",
                 "101-000", "--name", "А.Б.В. Торг", "--street=Тверская-Ямская", "--rubric", ""});
  // The letter goes to upper case and the dash becomes a comma, but the slash stays: "12а-14/2"
  // gives "12А,14/2".
  EXPECT_EQ(o.Query.House, u8"12А,14/2"_cp);
  EXPECT_EQ(o.Query.Phone, "1234567");
  // Only the digits of "+7 (812)-1" are left: 7, then 812, then 1.
  EXPECT_EQ(o.Query.PhoneCode, "78121");
  // The postcode keeps its dash, unlike the telephone.
  EXPECT_EQ(o.Query.PostCode, "101-000");
  EXPECT_EQ(o.Query.Name.Text, u8"А.Б.В. Торг"_cp);
  EXPECT_EQ(o.Query.Street.Text, u8"Тверская-Ямская"_cp);
  // An empty value is accepted for this text, while --data and --dics refuse one in the table
  // below.
  EXPECT_EQ(o.Query.Rubric.Text, "");
  // A value may start with a dash.
  EXPECT_EQ(ParseArgs({"--phone", "-123"}).Query.Phone, "123");
  // Identifier extremes.
  EXPECT_EQ(ParseArgs({"--branches-of", "2147483647"}).Query.FirmID, -2147483647);
  // 16777215 is 2^24 - 1 and still passes; the table below has 16777216 refused for --dic-types.
  EXPECT_EQ(ParseArgs({"--rubric-ids", "16777215"}).Query.Rubric.IDs, "16777215");
}

TEST(QueryOptionsTest, BadCommandLinesAreRefusedWithOneMessage) {
  // Message is the beginning of the expected error. An empty Message means that the arguments must
  // parse.
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Numbers are tried just outside their ranges, such as 0 and 20001 for a radius of 1 to 20000.
  // The rows with valid single values, such as "--radius 100" without a centre, test how options
  // combine.
  const TCase cases[] = {
      {{"--colour"}, "unknown option --colour (see --help)"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--name"}, "--name: a value is needed"},
      {{"--fax", "--fax"}, "--fax: given twice"},
      {{"--fax=1"}, "--fax: takes no value"},
      {{"--data", ""}, "--data: the folder name is empty"},
      {{"--book", "3"}, "--book: \"3\" is not a number from 0 to 2"},
      {{"--category", "0"}, "--category: \"0\" is not a number from 1 to 65535"},
      {{"--region", "256"}, "--region: \"256\" is not a number from 1 to 255"},
      {{"--region", " 5"}, "--region: \" 5\" is not a number from 1 to 255"},
      {{"--in-street", "65536"}, "--in-street: \"65536\" is not a number from 1 to 65535"},
      {{"--map", "0"}, "--map: \"0\" is not a number from 1 to 255"},
      {{"--firm", "0"}, "--firm: \"0\" is not a number from 1 to 2147483647"},
      {{"--firm", "99999999999999999999"},
       "--firm: \"99999999999999999999\" is not a number from 1 to 2147483647"},
      {{"--rubric-filter", "32768"}, "--rubric-filter: \"32768\" is not a number from 1 to 32767"},
      {{"--limit", "-1"}, "--limit: \"-1\" is not a number from 0 to 2147483647"},
      {{"--radius", "0"}, "--radius: \"0\" is not a number from 1 to 20000"},
      {{"--radius", "20001"}, "--radius: \"20001\" is not a number from 1 to 20000"},
      {{"--rubric-ids", "5,,7"}, "--rubric-ids: \"5,,7\" is not a list of record numbers"},
      {{"--street-ids", "5,abc"}, "--street-ids: \"5,abc\" is not a list of record numbers"},
      {{"--dics", ""}, "--dics: \"\" is not a list of record numbers"},
      {{"--dic-types", "16777216"}, "--dic-types: \"16777216\" is not a list"},
      {{"--center", "1000"}, "--center: \"1000\" is not a point X,Y"},
      {{"--center", "70000,1"}, "--center: \"70000\" is not a number from 0 to 65535"},
      {{"--center", "1,"}, "--center: \"\" is not a number from 0 to 65535"},
      {{"--name", "caf\xC3"}, "--name: \"caf\xC3\" holds a character that code page 1251"},
      {{"--house", "12№€"}, ""},  // both characters exist in code page 1251
      {{"--street", "улица 😀"}, "--street: \"улица 😀\" holds a character"},
      {{"--list", "towns"}, "--list: \"towns\" is not one of names, regions"},
      {{"--order", "size"}, "--order: \"size\" is not one of name, address, rubric, distance"},
      {{"--radius", "100"}, "--radius: the centre is needed (--center X,Y)"},
      {{"--order", "distance"}, "--order distance: the centre is needed"},
      {{"--firm", "5", "--branches-of", "6"}, "--firm and --branches-of exclude each other"},
      {{"--firm", "5", "--rubric-filter", "6"}, "--rubric-filter applies to --branches-of"},
      {{"--list", "regions", "--name", "x"}, "--name does not apply to --list regions"},
      {{"--list", "names", "--street", "x"}, "--street does not apply to --list names"},
      {{"--list", "streets", "--category", "1"}, "--category does not apply to --list streets"},
      {{"--list", "rubrics", "--order", "name"}, "--order does not apply to --list rubrics"},
      {{"--list", "rubrics-in", "--no-rubric-names"},
       "--no-rubric-names does not apply to --list rubrics-in"},
  };
  for (const TCase& c : cases) {
    // Stays empty when ParseArgs returns normally, which fails a row that expects a refusal.
    std::string message;
    try {
      ParseArgs(c.Args);
    } catch (const TUsageError& e) {
      message = e.what();
    }
    if (c.Message.empty()) {
      EXPECT_EQ(message, "") << c.Args[0];
    } else {
      // rfind from position 0 can match only at the start, so this compares a prefix and a row may
      // leave out the end of a long message.
      EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace zor::query_cli
