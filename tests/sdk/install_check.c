/* Built against an installed Q4729SDK with pkg-config, as a C program. */
#include <Q4729SDK.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* The do-while wrapper makes the macro one statement that takes its own semicolon. It returns 1
   from the enclosing function, so in main the first failed check ends the program with a failing
   exit status. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__); \
            return 1;                                            \
        }                                                        \
    } while (0)

int main(void)
{
    Q4729_device device;
    board_link_params params;
    Q4729_channel_status status;

    /* baud_index lies 260 - 4 = 256 bytes after device_name, enough for a 255-character name and
       its terminator. */
    CHECK(sizeof(board_link_params) == 284);
    CHECK(offsetof(board_link_params, device_name) == 4);
    CHECK(offsetof(board_link_params, port) == 68);
    CHECK(offsetof(board_link_params, baud_index) == 260);
    CHECK(strcmp(Q4729_SW_rev(), "Q4729SDK Rev. 1.1") == 0);

    /* The nonzero fill makes the null checks below prove that the open wrote those fields. */
    memset(&device, 0x5a, sizeof device);
    CHECK(Q4729_open(&device, "/nonexistent/tty", 2) == 0);
    CHECK(device.link == NULL && device.answer == NULL && device.board_type == 0);
    CHECK(Q4729_open(&device, "/nonexistent/tty", 1) == 0);
    CHECK(device.answer == NULL && device.answer_text == NULL);
    CHECK(Q4729_close(&device) == 1);

    memset(&params, 0, sizeof params);
    params.link_type = 2;
    CHECK(board_open(&device, &params, NULL) == 0);
    CHECK(board_close(&device) == 1);

    memset(&status, 0, sizeof status);
    /* The handle was closed above and has no link, so both calls must refuse. */
    CHECK(Q4729_set_channel(&device, 1, &status) == 0);
    CHECK(Q4729B_send_cmd(&device, CMD_CHANNEL, 1, NULL) == 0);
    puts("installed Q4729SDK works from C");
    return 0;
}
