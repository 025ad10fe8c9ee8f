/*
 * Tests the fixture row source on a small phone table in a temporary folder. Each test opens it
 * under different index settings and checks walk order, key lookup, NULL handling and the exact
 * error texts.
 */
#include "site/TFixtureRowSource.h"

#include <gtest/gtest.h>

#include "platform/EDatabaseError.h"
#include "platform/TTempFolder.h"

namespace qel {
namespace {

class FixtureRowSourceTest : public ::testing::Test {
 protected:
  FixtureRowSourceTest() : source_(".qeldat") {
    // The file name differs from the table name and extension in case, so opening "phones" with
    // ".qeldat" also checks the case-free file match. The last row has a NULL Individual_Number
    // and an escaped tab.
    dir_.Write("Phones.QELDAT",
               "#vmk-fixture-table\n"
               "fields\tFamily_Number\tIndividual_Number:int\tPhone_Flag\tDescription\tPhone_Number\n"
               "index\tPRIMARY\tPhone_Number\n"
               "index\tByPerson\tFamily_Number;Individual_Number;Phone_Flag;Description;Phone_Number\n"
               "row\t42\t1\tP\tWork\t555-0300\n"
               "row\t42\t1\tP\tWork\t555-0100\n"
               "row\t42\t10\tP\tWork\t555-0200\n"
               "row\t42\t2\tP\tHome\t555-0400\n"
               "row\t7\t\\N\tP\tWork\ttab\\there\n");
    source_.SetDatabaseName(dir_.Path());
    source_.SetTableName("phones");
  }

  // Collects one field from every row, from First up to Eof.
  std::vector<std::string> Walk(const std::string& field) {
    std::vector<std::string> seen;
    for (source_.First(); !source_.Eof(); source_.Next()) seen.push_back(source_.AsString(field));
    return seen;
  }

  plat::TTempFolder dir_;
  TFixtureRowSource source_;
};

TEST_F(FixtureRowSourceTest, WalksInTheOrderOfTheActiveIndex) {
  source_.Open();
  EXPECT_EQ(source_.RecordCount(), 5);
  // PRIMARY sorts on Phone_Number as text, so "tab\there" comes last because 't' sorts after '5'.
  EXPECT_EQ(Walk("Phone_Number"),
            (std::vector<std::string>{"555-0100", "555-0200", "555-0300", "555-0400", "tab\there"}));
  source_.Close();
  // A leading part of an index's field list picks that index; integers sort as numbers.
  source_.SetIndexFieldNames("family_number;Individual_Number");
  source_.Open();
  // ByPerson orders family "42" before "7" as text, then individuals 1, 1, 2, 10 as numbers.
  // Phone_Number settles the two rows of individual 1: 0100 before 0300.
  EXPECT_EQ(Walk("Phone_Number"),
            (std::vector<std::string>{"555-0100", "555-0300", "555-0400", "555-0200", "tab\there"}));
}

TEST_F(FixtureRowSourceTest, FindKeyLandsOnTheFirstMatchInIndexOrderOrStaysPut) {
  source_.SetIndexFieldNames("Family_Number;Individual_Number;Phone_Flag;Description;Phone_Number");
  source_.Open();
  // Four of ByPerson's five fields are given, so the match is by prefix and lands on the first
  // such row in sort order, 555-0100.
  EXPECT_TRUE(source_.FindKey({std::string("42"), 1, std::string("P"), std::string("Work")}));
  EXPECT_EQ(source_.AsString("Phone_Number"), "555-0100");
  // Individual 2 has only a Home row, so nothing matches and the cursor stays on 555-0100.
  EXPECT_FALSE(source_.FindKey({std::string("42"), 2, std::string("P"), std::string("Work")}));
  EXPECT_EQ(source_.AsString("Phone_Number"), "555-0100");
  // Family numbers are strings, so "042" does not equal "42".
  EXPECT_FALSE(source_.FindKey({std::string("042"), 1}));
  // NULL reads as "" and 0, and a key of 0 finds it.
  EXPECT_TRUE(source_.FindKey({std::string("7"), 0}));
  EXPECT_EQ(source_.AsInteger("Individual_Number"), 0);
  EXPECT_EQ(source_.AsString("individual_number"), "");
}

TEST_F(FixtureRowSourceTest, ErrorsOfOpeningAndReading) {
  // Closes after each case so the next one starts from a closed source.
  const auto errorOf = [this](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const plat::EDatabaseError& e) {
      source_.Close();
      return e.Message();
    }
    source_.Close();
    return std::string("no error");
  };
  // No index's field list equals or begins with Phone_Flag.
  EXPECT_EQ(errorOf([&] { source_.SetIndexFieldNames("Phone_Flag"); source_.Open(); }),
            "No index for fields 'Phone_Flag'");
  // SetIndexName switches back to lookup by name, so the Phone_Flag list no longer applies.
  EXPECT_EQ(errorOf([&] { source_.SetIndexName("Nope"); source_.Open(); }), "Index 'Nope' not found");
  source_.SetIndexName("");
  EXPECT_EQ(errorOf([&] { source_.SetDeclaredFields({"Phone_Number", "Ext"}); source_.Open(); }),
            "phones: Field 'Ext' not found");
  source_.SetDeclaredFields({});
  EXPECT_EQ(errorOf([&] { source_.Open(); source_.AsString("Ext"); }), "phones: Field 'Ext' not found");
  // Setters throw once the source is open.
  EXPECT_EQ(errorOf([&] { source_.Open(); source_.SetTableName("x"); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(errorOf([&] { source_.RecordCount(); }), "Cannot perform this operation on a closed dataset");
  source_.SetTableName("");
  EXPECT_EQ(errorOf([&] { source_.Open(); }), "Missing table name");
  source_.SetTableName("none");
  EXPECT_NE(errorOf([&] { source_.Open(); }).find("Table 'none' does not exist"), std::string::npos);
  dir_.Write("bad.qeldat", "#vmk-fixture-table\nfields\tA:int\nrow\tx\n");
  source_.SetTableName("bad");
  EXPECT_NE(errorOf([&] { source_.Open(); }).find("line 3: A is not an integer"), std::string::npos);
}

TEST_F(FixtureRowSourceTest, AnEmptyTableIsAtItsEndAtOnce) {
  dir_.Write("empty.qeldat", "#vmk-fixture-table\nfields\tA\nindex\tP\tA\n");
  source_.SetTableName("EMPTY");
  source_.Open();
  EXPECT_TRUE(source_.Eof());
  EXPECT_EQ(source_.RecordCount(), 0);
  // At Eof a field reads as "", not an error.
  EXPECT_EQ(source_.AsString("A"), "");
}

}  // namespace
}  // namespace qel
