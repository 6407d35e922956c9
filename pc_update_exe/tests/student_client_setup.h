// The updater's view of an installed student client in a temporary tree:
// version 1.0.0.1 under root/, its data and update.json under data/.
#ifndef PC_UPDATE_EXE_TESTS_STUDENT_CLIENT_SETUP_H_
#define PC_UPDATE_EXE_TESTS_STUDENT_CLIENT_SETUP_H_

#include "pc_update_exe/app/main_application.h"
#include "testing/support/temp_folder.h"

namespace prandel_test {

inline void NameStudentClient(app::MainApplication* application,
                              const zarn_testing::TempFolder& temp) {
  application->program_folder_ = temp.Path("root/1.0.0.1");
  application->product_reg_ = "Zarn";
  application->product_tn_ = "edu";
  application->product_exe_ = "zarnclient";
  application->product_uninstall_ = "uninstall";
  application->product_inst_name_ = "zarn";
  application->task_name_ = "TaskName";
  application->cache_dir_ = temp.Path("data");
  application->update_info_file_ = temp.Path("data/tmp/edu/update.json");
  application->is_student_ = true;
}

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_STUDENT_CLIENT_SETUP_H_
