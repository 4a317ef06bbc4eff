/*!50001 CREATE ALGORITHM=UNDEFINED */
/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */
/*!50001 VIEW `v` AS select `t`.`a` AS `a` from `t` */;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER='adm'@'%'*/ /*!50003 trigger g before insert on t for each row set new.a = 0 */;;
CREATE DEFINER=adm@localhost /* c */ PROCEDURE p() SELECT 1 ;;
/*!50106 CREATE*/ /*!50117 DEFINER=`a``b`@`h`*/ /*!50106 EVENT `e` ON SCHEDULE EVERY 1 DAY DO delete from t */ ;;
DELIMITER ;
