#include "shell/run_program.h"

#include "cwid/send_id.h"
#include "screens/edit_message.h"
#include "screens/set_id_timing.h"
#include "shell/show_menu.h"
#include "shell/start_program.h"
#include "tones/run_tones.h"

namespace foxtone {

Next RunOperation(Program& program, Next operation) {
  switch (operation) {
    case Next::StartProgram:
      return StartProgram(program);
    case Next::ShowMenu:
      return ShowMenu(program);
    case Next::EditMessage:
      return EditMessage(program);
    case Next::SendId: {
      // From the menu (C) or after the editor: on the air as much as the loop's, and told so.
      program.platform.log.IdBegins();
      const Next next = SendId(program);
      program.platform.log.IdSent(program.state.idMessage);
      return next;
    }
    case Next::SetIdTiming:
      return SetIdTiming(program);
    case Next::RunTones:
      return RunTones(program);
    case Next::End:
      break;
  }
  return Next::End;
}

void RunProgram(Program& program) {
  Next next = Next::StartProgram;
  while (next != Next::End) next = RunOperation(program, next);
}

}  // namespace foxtone
