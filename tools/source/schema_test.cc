// The schema tables against the declarations the contexts compile.
#include "tools/source/schema.h"

#include <gtest/gtest.h>

#include "directory/testing/fixture.h"
#include "tools/source/source_reader.h"

namespace zor::source {
namespace {

class SchemaTest : public fixture::DirectoryTest {};

TEST_F(SchemaTest, ReferencesNameDeclaredFieldsAndTables) {
  for (TSchemaKind kind : {TSchemaKind::kBook, TSchemaKind::kReference}) {
    const auto tables = SchemaTables(kind);
    // The counts are fixed here, so adding a table to a schema means changing this line too.
    EXPECT_EQ(tables.size(), kind == TSchemaKind::kBook ? 18u : 10u);
    const auto types = SchemaTypes(kind);
    ASSERT_EQ(types.size(), tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
      const TTableDef& def = tables[i];
      SCOPED_TRACE(std::string(def.Name));
      // Compares addresses, so a second table of the same name later in the list would fail as
      // well.
      EXPECT_EQ(FindTable(kind, def.Name), &def);
      EXPECT_EQ(def.HasId, types[i]->FindField("ID") != nullptr);
      EXPECT_TRUE(!def.Dictionary || def.HasId);
      for (const TFieldRef& ref : def.References) {
        // A mistyped field name would match nothing in MakeInfo, and its reference would go
        // unchecked without any message.
        EXPECT_NE(types[i]->FindField(std::string(ref.Field)), nullptr) << ref.Field;
        EXPECT_NE(FindTable(kind, ref.Target), nullptr) << ref.Target;
      }
      // Every reference and packed point is found by the reflection.
      size_t refs = 0, points = 0;
      for (const TFieldInfo& field : TableFields(def, *types[i])) {
        refs += field.Ref != nullptr;
        points += field.PackedPoint;
        for (const TFieldInfo& sub : field.Subs) refs += sub.Ref != nullptr;
      }
      // Equal counts mean that no listed reference was left unattached. Points are counted on
      // top-level fields only, so one listed for a sub-field would fail the next check.
      EXPECT_EQ(refs, def.References.size());
      EXPECT_EQ(points, def.PackedPoints.size());
    }
  }
  EXPECT_EQ(FindTable(TSchemaKind::kBook, "DBCOMPANY")->Name, "dbCompany");
  // dbStreet belongs to the book schema only, so the reference schema must not find it.
  EXPECT_EQ(FindTable(TSchemaKind::kReference, "dbStreet"), nullptr);
  EXPECT_EQ(kMaxRecordNumber, 4186111);
}

TEST_F(SchemaTest, GroupsCarryTheirSubFieldsByShortKey) {
  const auto types = SchemaTypes(TSchemaKind::kBook);
  const auto fields = TableFields(SchemaTables(TSchemaKind::kBook)[0], *types[0]);
  const TFieldInfo* phones = FindFieldInfo(fields, "phfax");
  ASSERT_NE(phones, nullptr);
  EXPECT_EQ(phones->Count, 32);
  // Size is that of one element, not of all 32.
  EXPECT_EQ(phones->Size, 30);
  ASSERT_EQ(phones->Subs.size(), 5u);
  EXPECT_EQ(phones->Subs[3].Key, "numberadd");
  // Counted from the start of the group element, not of the record.
  EXPECT_EQ(phones->Subs[3].Offset, 7);
  // One less than the slot of 21 bytes, whose first byte holds the length.
  EXPECT_EQ(phones->Subs[3].MaxTextLength(), 20);
  EXPECT_EQ(phones->Subs[1].Ref->Target, "dbPhCode");
  EXPECT_EQ(FindFieldInfo(fields, "Dic")->Ref->Target, "dbDic");
}

}  // namespace
}  // namespace zor::source
