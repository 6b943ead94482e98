/*
 * Q4729SDK - device access library for the Q4729 16-channel spectroscopy
 * amplifier with constant-fraction discriminators.
 *
 * The module speaks one-line ASCII commands ("<letter><decimal>\r") over an
 * RS-232 line (9600 baud, 8N1, RTS/CTS) and answers each channel command with
 * the echoed command line, a line feed and the channel's status line.
 *
 * Conventions of this interface
 *   - Every call that does device work returns 1 for success and 0 for failure.
 *     There are no error codes, no messages and no logging.
 *   - The caller owns the Q4729_device storage; the library owns the buffers it
 *     allocates into it (Q4729_open / board_open) and frees them again
 *     (Q4729_close / board_close).
 *   - A handle is used by one thread at a time. Every call blocks until done.
 *   - Texts returned point into the handle or to constant text.
 *
 * Time cost
 *   - Sending is paced: 50 ms after every byte, so a command line of n bytes
 *     costs n x 50 ms. Before each send the serial output queue is drained
 *     under the system-wide lock "DOD_MUTEX". Another program that holds the
 *     lock is waited for at most 3 s; then the drain goes on without it.
 *   - Receiving polls every 10 ms. It waits up to 200 empty polls (about 2 s)
 *     for the first byte, and after any byte ends once timeout/10 empty polls
 *     in a row (10 when that is 0) have brought nothing. Whatever trickles
 *     in, it ends about 6.1 s plus that closing silence after it began.
 *   - A channel command therefore costs its paced send, its answer's wire
 *     time, and 40 ms of closing silence.
 *
 * Platform notes (POSIX build)
 *   - A serial device is opened exclusively: a second open of a port that is
 *     held (by this or another process) fails.
 *   - DTR/DSR hardware handshake has no equivalent on Linux: dtr_dsr = 1 is
 *     accepted, DTR is raised, and DSR is not watched.
 *   - A TCP receive time-out is an empty poll; a peer that closed the
 *     connection is a link error.
 *   - A TCP link acknowledges what it receives at once (no delayed
 *     acknowledgement), so that a server that holds back small writes until
 *     the last one is acknowledged (Nagle's algorithm) sends an answer
 *     without pauses longer than the 40 ms that end a channel command.
 *
 * Platform notes (Windows build, Q4729SDK.dll)
 *   - Serial ports are COM1..COM9 and \\.\COM10 and above; "COM10" and
 *     above are also taken and opened as \\.\COMn. A name that is no
 *     communications port (a file, NUL) fails the open with nothing written.
 *   - The port is opened without sharing; DTR/DSR handshake is the driver's.
 *   - The lock is the named mutex "DOD_MUTEX" of the session; one that its
 *     holder left abandoned is taken over.
 *   - The library starts Winsock itself on its first TCP use, and asks the
 *     stack to acknowledge every segment at once (as on POSIX).
 */
#ifndef Q4729SDK_H
#define Q4729SDK_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(Q4729SDK_BUILDING)
#    define Q4729SDK_API __declspec(dllexport)
#  else
#    define Q4729SDK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define Q4729SDK_API __attribute__((visibility("default")))
#else
#  define Q4729SDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/** Opaque state of one open link; owned by the handle, never looked into. */
typedef struct board_link board_link;

/** One entry of a board variant's command table. */
typedef struct board_command {
    const char *command; /**< command letter, NUL-terminated */
    int32_t min_value;   /**< smallest accepted value (inclusive) */
    int32_t max_value;   /**< largest accepted value (inclusive) */
} board_command;

/** Link types of board_link_params.link_type. */
#define BOARD_LINK_SERIAL 0
#define BOARD_LINK_TCP 1

/**
 * Link parameters for board_open: 284 bytes, no gaps. The library copies the
 * whole record. Fields after the address area are read for serial links only.
 */
typedef struct board_link_params {
    int32_t link_type; /**< 0 = serial port, 1 = TCP; anything else fails */
#if defined(__GNUC__)
    __extension__
#endif
    union {
        /** serial: device name, NUL-terminated (for example "/dev/ttyS0") */
        char device_name[256];
#if defined(__GNUC__)
        __extension__
#endif
        struct {
            char ip_address[64]; /**< TCP: dotted IPv4 address, NUL-terminated */
            uint16_t port;       /**< TCP: port in host byte order */
        };
    };
    int32_t baud_index; /**< 0 = 9600, 1 = 19200, 2 = 38400, 3 = 57600, 4 = 115200 */
    int32_t parity;     /**< 0 = none, 1 = even, 2 = odd */
    int32_t data_bits;  /**< 0 = 7 data bits, 1 = 8 data bits */
    int32_t stop_bits;  /**< 0 = one, 2 = two; 1 is refused */
    int32_t rts_cts;    /**< 0 = off, 1 = RTS/CTS hardware handshake */
    int32_t dtr_dsr;    /**< 0 = off, 1 = DTR/DSR (see platform notes) */
} board_link_params;

/**
 * The device handle. The caller provides the storage; Q4729_open fills every
 * field. The fields are public: a caller may receive straight into `answer`
 * with receive_buffer (at most 2047 bytes) and store the count in
 * `answer_length`; Q4729_get_last_answer then returns that answer's text.
 */
typedef struct Q4729_device {
    board_link *link;                   /**< the open link; owned */
    const board_command *command_table; /**< the variant's table; not owned */
    char *command_text;                 /**< 256 bytes: last command line sent; owned */
    char *answer;                       /**< 2048 bytes: raw bytes of the last answer; owned */
    int32_t answer_length;              /**< valid bytes in answer, 0..2047 */
    char *answer_text;                  /**< 2048 bytes: answer without NULs, terminated; owned */
    int32_t board_type;                 /**< 0 = Q4729A, 1 = Q4729B */
} Q4729_device;

/** One channel's parsed status line. */
typedef struct Q4729_channel_status {
    int32_t channel;              /**< number after "CH" */
    int32_t in_polarity_negative; /**< 1 when the character before "In" is N/n */
    uint8_t shaping_time;         /**< number after "SH=" */
    uint8_t pole_zero;            /**< number after "P/Z=" */
    uint8_t fine_gain;            /**< number after "FG=" */
    uint8_t coarse_gain;          /**< number after "CG=" */
    uint8_t cfd_threshold;        /**< number after "CFth=" */
    uint8_t coarse_gain_timing;   /**< number after "CGT=" */
    int32_t output_flag; /**< Q4729A: output polarity negative; Q4729B: stretcher enabled */
    uint8_t cfd_width;   /**< number after "CFWdt=" */
} Q4729_channel_status;

/* Board variants (Q4729_device.board_type). */
#define Q4729A_BOARD 0
#define Q4729B_BOARD 1

/* Command indices, the same in both variants' tables. */
#define CMD_MODULE 0
#define CMD_CHANNEL 1
#define CMD_CFD_THRESHOLD 2
#define CMD_CFD_WIDTH 3
#define CMD_POLE_ZERO 4
#define CMD_FINE_GAIN 5
#define CMD_COARSE_GAIN 6
#define CMD_SHAPING_TIME 7
#define CMD_COARSE_GAIN_TIMING 8
#define CMD_INPUT_POLARITY 9
#define CMD_OUTPUT_POLARITY 10 /* Q4729A */
#define CMD_STRETCHER 10       /* Q4729B */
#define CMD_EXPORT 11
#define Q4729_COMMAND_COUNT 12

/** Size of the handle's answer buffer; receives ask for one byte less. */
#define Q4729_ANSWER_SIZE 2048
/** Size of the handle's command text buffer. */
#define Q4729_COMMAND_TEXT_SIZE 256

/* ------------------------------------------------------------------------ */
/* Link layer                                                               */
/* ------------------------------------------------------------------------ */

/**
 * Opens a link. Sets device->link and device->command_text to null and
 * device->command_table to `table`, allocates an empty 256-byte command_text
 * and the link, then opens the serial port or TCP connection.
 * Returns 1 on success. On failure returns 0 with link and command_text null
 * and nothing left open. Does not look at what the handle held before: close
 * an open handle before opening it again.
 * Cost: two purge steps (each may wait up to 3 s for "DOD_MUTEX"); a TCP
 * connect waits at most 3 s for the peer to answer, then fails.
 */
Q4729SDK_API int board_open(Q4729_device *device, const board_link_params *params,
                            const board_command *table);

/**
 * Closes the link and frees it and command_text. Returns 1, also for a handle
 * with nothing allocated; returns 0 (freeing nothing) when a link exists but
 * holds no open port.
 */
Q4729SDK_API int board_close(Q4729_device *device);

/**
 * Sends `count` bytes one at a time, sleeping 50 ms after each (the last one
 * included), after a purge step. Whatever has arrived and not been received
 * is thrown away before the first byte goes out, so that a late answer to an
 * earlier command is never read as the answer to this one. Returns 0 at the
 * first write that fails (bytes already written stay sent); a count of 0
 * only purges and returns 1.
 * Cost: count x 50 ms plus the purge (up to 3 s for the lock).
 */
Q4729SDK_API int send_buffer(Q4729_device *device, const char *bytes, uint16_t count);

/**
 * Receives up to *count bytes into `buffer` by polling. On return *count
 * holds the bytes received. Returns 1 also when fewer arrived (silence is no
 * error); 0 only when the link reported an error (*count then holds what had
 * arrived before).
 * Cost: up to about 2 s of silence before the first byte; after each arrival
 * it ends once timeout_ms/10 empty 10 ms polls in a row (10 polls when
 * timeout_ms < 10, zero or negative included) brought nothing, or when
 * *count bytes arrived. The pause after an empty poll ends early when bytes
 * arrive, so an answer's end is seen as it comes. However bytes trickle in,
 * the receive ends (returning 1 with what came) 6133 ms plus that closing
 * silence after it began: the first-byte wait, the wire time of 2047 bytes
 * at 9600 baud and a 2 s margin, so no answer a module gives is cut by it.
 */
Q4729SDK_API int receive_buffer(Q4729_device *device, char *buffer, uint16_t *count,
                                int32_t timeout_ms);

/* ------------------------------------------------------------------------ */
/* Command set                                                              */
/* ------------------------------------------------------------------------ */

/**
 * Checks `value` against entry `index` (0..11) of the handle's table, formats
 * "<letter><value>\r" into command_text and sends it. Sends only; does not
 * wait for an answer. Returns 0 for an index or value out of range (nothing
 * sent, command_text and the last answer unchanged) or a failed send. A line
 * that goes out sets answer_length to 0: the answer to the line before is
 * no longer the last answer, even when this send fails.
 * Cost: the paced send of the line, 50 ms a byte.
 */
Q4729SDK_API int send_cmd(Q4729_device *device, int32_t index, int32_t value);

/* ------------------------------------------------------------------------ */
/* Device interface                                                         */
/* ------------------------------------------------------------------------ */

/**
 * Opens the module on serial device `name` (at most 255 characters) at 9600
 * baud, 8N1, RTS/CTS, with the command table of `board_type` (0 = Q4729A,
 * 1 = Q4729B). Clears all seven handle fields first. Returns 0 for another
 * board type, for a longer name (it is never cut: its first 255 characters
 * may name another device) or when the port cannot be opened; nothing stays
 * allocated.
 * Only a terminal device is opened: a name that is a regular file, a folder
 * or a pipe fails without anything written to it.
 *
 * A name of the form "tcp://HOST:PORT" opens a TCP connection instead, to a
 * network serial server (such as ser2net) that carries the module's line as
 * raw bytes, for example "tcp://192.168.1.20:3001" or "tcp://rack4:3001".
 *   - HOST: a dotted IPv4 address or a host name (letters, digits, '.', '-',
 *     '_'; at most 63 characters), looked up once, here, to one IPv4 address.
 *   - PORT: 1..65535, decimal digits only; nothing may follow it.
 *   - The prefix is "tcp://" in lower case; any other name is a serial
 *     device. The server sets the line (9600 baud, 8N1, handshake).
 * A "tcp://" name that breaks these rules, or whose host cannot be looked up,
 * fails (0) before any connection is attempted. A server that does not
 * answer the connect within 3 s (a host that is down, a port whose queue
 * is full) fails it too. Once open, every call works as
 * on a serial port; the server closing the connection (or going away) is a
 * link error: the call in progress returns 0.
 */
Q4729SDK_API int Q4729_open(Q4729_device *device, const char *name, int32_t board_type);

/**
 * Closes the link and frees the handle's buffers; board_type keeps its value.
 * Returns the result of board_close.
 */
Q4729SDK_API int Q4729_close(Q4729_device *device);

/**
 * Returns the last answer as text, NUL bytes removed (answer_length is cut
 * to 0..2047 first). The text lives in the handle and stays valid until the
 * next call on it. For a null handle or one that is not open it returns an
 * empty constant text, never null.
 */
Q4729SDK_API const char *Q4729_get_last_answer(Q4729_device *device);

/** Returns "Q4729SDK Rev. 1.1". Needs no open handle. */
Q4729SDK_API const char *Q4729_SW_rev(void);

/**
 * Sends "M<address>" (0..16) and stores the answer (3000 ms receive
 * time-out). Any answer, even an empty one, gives 1.
 */
Q4729SDK_API int Q4729_set_module(Q4729_device *device, uint8_t address);

/** Sends "X1": the module copies channel 0 to all channels (3000 ms time-out). */
Q4729SDK_API int Q4729_export(Q4729_device *device);

/*
 * Channel commands. Each sends one table command and receives the answer with
 * a 40 ms time-out. With a status record the answer must hold the channel's
 * status line, which fills the record; otherwise the call returns 0 and the
 * record is left as it was. Q4729_set_channel with a record also returns 0,
 * the record untouched, when the status line is another channel's (a late
 * answer to an earlier command). With a null record any answer gives 1. Values are
 * cut to 8 bits before the range check. Cost: the paced send of the line,
 * the answer's wire time and 40 ms of silence (up to 2 s when it is silent).
 */
Q4729SDK_API int Q4729_set_channel(Q4729_device *device, uint8_t channel,
                                   Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_discr_thr(Q4729_device *device, uint8_t value,
                                     Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_cfd_out_width(Q4729_device *device, uint8_t value,
                                         Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_pole_zero_adj(Q4729_device *device, uint8_t value,
                                         Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_fine_gain(Q4729_device *device, uint8_t value,
                                     Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_coarse_gain(Q4729_device *device, uint8_t value,
                                       Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_shape(Q4729_device *device, uint8_t value,
                                 Q4729_channel_status *status);
Q4729SDK_API int Q4729_set_gain_of_timing(Q4729_device *device, uint8_t value,
                                          Q4729_channel_status *status);
/** flag: non-zero = negative input polarity. */
Q4729SDK_API int Q4729_set_input_polarity(Q4729_device *device, int32_t negative,
                                          Q4729_channel_status *status);
/** Q4729A only; flag: non-zero = negative output polarity. */
Q4729SDK_API int Q4729_set_output_polarity(Q4729_device *device, int32_t negative,
                                           Q4729_channel_status *status);
/** Q4729B only; flag: non-zero = stretcher enabled. */
Q4729SDK_API int Q4729_set_stretcher(Q4729_device *device, int32_t enabled,
                                     Q4729_channel_status *status);

/**
 * Sends any command of the handle's table through the channel-command path
 * (40 ms time-out, even for "M" and "X"). Q4729A_send_cmd and Q4729B_send_cmd
 * are one function under two names.
 */
Q4729SDK_API int Q4729A_send_cmd(Q4729_device *device, int32_t index, uint8_t value,
                                 Q4729_channel_status *status);
Q4729SDK_API int Q4729B_send_cmd(Q4729_device *device, int32_t index, uint8_t value,
                                 Q4729_channel_status *status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* Q4729SDK_H */
