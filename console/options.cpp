/* options.cpp -- the command globals and option flags (set by shell/, read by every layer) */
#include "console/options.h"

int cmd = 0;
int drv = 0;
char vol_name[VOL_NAME_SIZE];
char work_path[H_PATH_MAX];
char out_path[H_PATH_MAX];
char out_host[H_PATH_MAX];
char mem_name[MEM_NAME_LEN + 1];
uint8_t *work_buf = nullptr;
int tmp_file = 0;
int dosv_flag = 0;
int flg_q = 0;
int batch_mode = 0;
int flg_a, flg_b, flg_c, flg_d, flg_f, flg_k, flg_l, flg_m, flg_p, flg_t, flg_v, flg_w, flg_x;
