-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)
--
-- CHANGE MASTER TO MASTER_USE_GTID=slave_pos;
-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002', MASTER_LOG_POS=995;
CREATE TABLE `t` (id int);
-- SET GLOBAL gtid_slave_pos='0-1-13';
-- Dump completed on 2026-12-13  8:58:42
