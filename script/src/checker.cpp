// The checks a script needs the started module for: every callback line
// names a row that the module's callback table has.
#include <cfgdb/config_database.h>
#include <cfgdb_script/script.h>

#include "parsed_script.h"

using namespace cfgdb::script;

extern "C" BOOLEAN CfgdbScriptCheck(const CFGDB_SCRIPT *Script, const CFGDB_SCRIPT_HOST *Host,
                                    const CFGDB_SCRIPT_SINK *Errors) {
  Reporter Report(Errors, Script->Name);
  UINT32 TableLength = 0;
  const UINT8 *Table = Host->FindCallbackTable(Host->Context, &TableLength);
  if (Table == nullptr) {
    // Every callback line then answers no-table; none of them is wrong.
    return TRUE;
  }
  const UINT32 Rows = TableLength / CALLBACK_ROW_BYTES;
  for (UINT32 Index = 0; Index < Script->Count; ++Index) {
    const ScriptLine &Line = Script->Lines[Index];
    if (Line.Info->Code == Op::Callback && (Line.Token == 0 || Line.Token > Rows)) {
      Writer &Out =
          Report.Begin(Line.Number).Text("TOKEN ").Decimal(Line.Token).Text(" has no row in the callback table");
      if (Rows == 0) {
        Out.Text(" (the table has no rows)");
      } else {
        Out.Text(" (tokens 1 to ").Decimal(Rows).Char(')');
      }
      Out.EndLine();
    }
  }
  Report.ReportHidden();
  return Report.Faults() == 0 ? TRUE : FALSE;
}
