/* A lab's own program on the installed library: selects a channel of the
 * module on DEVICE (a Q4729B), sets its CFD threshold and checks the status
 * line the module answers with.
 *   sdk_client DEVICE CHANNEL THRESHOLD
 * Built once with pkg-config and once with CMake's find_package. */
#include <Q4729SDK.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    Q4729_device device;
    Q4729_channel_status status;
    int channel, threshold, ok;

    if (argc != 4) {
        fprintf(stderr, "usage: sdk_client DEVICE CHANNEL THRESHOLD\n");
        return 2;
    }
    channel = atoi(argv[2]);
    threshold = atoi(argv[3]);
    if (!Q4729_open(&device, argv[1], Q4729B_BOARD)) {
        fprintf(stderr, "sdk_client: cannot open %s\n", argv[1]);
        return 1;
    }
    ok = Q4729_set_channel(&device, (uint8_t)channel, &status) && status.channel == channel &&
         Q4729_set_discr_thr(&device, (uint8_t)threshold, &status) &&
         status.channel == channel && status.cfd_threshold == threshold;
    if (!ok)
        fprintf(stderr, "sdk_client: module answered '%s'\n", Q4729_get_last_answer(&device));
    else
        printf("%s: channel %d CFth %d\n", Q4729_SW_rev(), status.channel, status.cfd_threshold);
    Q4729_close(&device);
    return ok ? 0 : 1;
}
