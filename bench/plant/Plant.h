#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

// One run of a plant on this machine, each program a real process: a mosquitto of the run's own on a
// free port of 127.0.0.1, one pourvex-collect, and per machine a pourvex-machine-sim with a headless
// pourvex-datalogger on its terminal, publishing to the broker under a machine id of its own; and,
// when asked, a PostgreSQL the collector writes into.
struct PlantSetup
{
    int Machines = 1;
    double Rate = 183;      // records a second per simulator
    int WarmupSeconds = 3;
    int Seconds = 30;       // measured
    QString Directory;      // the run's files go below it; a real disk, not tmpfs
    QString Programs;       // the directory of pourvex-datalogger, pourvex-collect and pourvex-machine-sim
    bool Keep = false;      // leave the run's files behind
    // A PostgreSQL of the run's own, durable, on a free port of 127.0.0.1, which the collector
    // writes every row into besides its files.
    bool Database = false;
};

struct PlantFigures
{
    int Machines = 0;
    QString Failure;               // why the run could not be made or measured; empty when it was
    double Seconds = 0;            // the measured window
    std::vector<double> LoggerCpu; // per logger, percent of one core, all its threads
    double SimulatorCpu = 0;       // mean per simulator
    double BrokerCpu = 0;
    double CollectorCpu = 0;
    double DatabaseCpu = 0;        // with a database: the server, all its processes
    double BenchCpu = 0;           // this program: the watch of the collector's files above all
    // Of the cores this program may run on, in the window: the share the hypervisor took away
    // (steal) and the share left idle, in percent. Steal counts as busy in the programs' own figures.
    double Steal = 0;
    double Idle = 0;
    double RowsPerSecond = 0;      // rows that reached the collector's files in the window
    size_t Latencies = 0;          // rows timed in the window
    double LatencyP50 = 0;         // ms, record handled by the logger to row seen in the collector's file
    double LatencyP99 = 0;
    double LatencyMax = 0;
    // With a database: rows whose transaction committed in the window, and the time from the
    // record's TIME (the logger's local time when it handled the record) to that commit, in ms,
    // from the server's commit timestamps.
    double DatabaseRowsPerSecond = 0;
    size_t DatabaseLatencies = 0;
    double DatabaseP50 = 0;
    double DatabaseP99 = 0;
    double DatabaseMax = 0;
    uint64_t DatabaseRows = 0;     // in the records table, the whole run
    uint64_t DatabaseLost = 0;     // rows of a logger's files the table lacks, counted per machine
    uint64_t LoggerRows = 0;       // in the loggers' own files, every machine, the whole run
    uint64_t CollectedRows = 0;    // in the collector's files
    uint64_t Lost = 0;             // rows of a logger's file the collector does not have
    uint64_t Extra = 0;            // rows of the collector's files no logger has
    uint64_t LeftQueued = 0;       // records still in the loggers' queues after they stopped
    QStringList Remarks;           // what the programs said that is worth a look, and mismatches
};

// Starts the plant, lets it warm up, measures, stops the loggers, lets the collector catch up,
// stops everything and compares every machine's rows. Runs the event loop meanwhile.
PlantFigures RunPlant(const PlantSetup& setup);
